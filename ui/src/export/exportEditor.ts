// The editor of the export text. A plain text area lays out every line of a megabyte brief
// on each change; this editor draws only the lines in view, so opening, rebuilding and typing
// cost the same for a short brief and for a run of thousands of actions.
//
// The text is kept byte for byte: only a line feed splits lines (a carriage return inside a
// finding's evidence stays a character of its line), and nothing is indented or completed.
// Tab is not bound, so it moves the focus on like in any other field; Escape is not bound,
// so it reaches the window and closes the dialog.
import { Annotation, Compartment, EditorState, Transaction, type Extension } from '@codemirror/state';
import { EditorView, keymap, type KeyBinding } from '@codemirror/view';
import {
  cursorCharLeft,
  cursorCharRight,
  cursorDocEnd,
  cursorDocStart,
  cursorGroupLeft,
  cursorGroupRight,
  cursorLineBoundaryBackward,
  cursorLineBoundaryForward,
  cursorLineDown,
  cursorLineUp,
  cursorPageDown,
  cursorPageUp,
  history,
  historyKeymap,
  insertNewline,
  selectAll,
  selectCharLeft,
  selectCharRight,
  selectDocEnd,
  selectDocStart,
  selectGroupLeft,
  selectGroupRight,
  selectLineBoundaryBackward,
  selectLineBoundaryForward,
  selectLineDown,
  selectLineUp,
  selectPageDown,
  selectPageUp,
} from '@codemirror/commands';

export const EDITOR_LABEL = 'Editable agent instructions';

// Moving and selecting by the editor's own lines (a document far longer than what is drawn
// needs this for page keys, Home/End of a wrapped line and Ctrl+A), a plain line feed for
// Enter, and undo/redo. Deleting and typing are the browser's own editing, read back by the
// editor. Code-editing keys (indentation, comments) have no place in a plain-text brief.
const editingKeys: KeyBinding[] = [
  { key: 'ArrowLeft', run: cursorCharLeft, shift: selectCharLeft, preventDefault: true },
  { key: 'ArrowRight', run: cursorCharRight, shift: selectCharRight, preventDefault: true },
  { key: 'Mod-ArrowLeft', run: cursorGroupLeft, shift: selectGroupLeft, preventDefault: true },
  { key: 'Mod-ArrowRight', run: cursorGroupRight, shift: selectGroupRight, preventDefault: true },
  { key: 'ArrowUp', run: cursorLineUp, shift: selectLineUp, preventDefault: true },
  { key: 'ArrowDown', run: cursorLineDown, shift: selectLineDown, preventDefault: true },
  { key: 'PageUp', run: cursorPageUp, shift: selectPageUp },
  { key: 'PageDown', run: cursorPageDown, shift: selectPageDown },
  { key: 'Home', run: cursorLineBoundaryBackward, shift: selectLineBoundaryBackward, preventDefault: true },
  { key: 'End', run: cursorLineBoundaryForward, shift: selectLineBoundaryForward, preventDefault: true },
  { key: 'Mod-Home', run: cursorDocStart, shift: selectDocStart },
  { key: 'Mod-End', run: cursorDocEnd, shift: selectDocEnd },
  { key: 'Enter', run: insertNewline, shift: insertNewline },
  { key: 'Mod-a', run: selectAll },
  ...historyKeymap,
];

/** Marks the changes the dialog makes itself, as opposed to the user's edits. */
const rebuilt = Annotation.define<boolean>();

// Colours, font and border come from the utility classes of the element that holds the editor;
// the theme only makes the editor fill it and inherit them.
const theme = EditorView.theme(
  {
    '&': { height: '100%', color: 'inherit', backgroundColor: 'transparent' },
    '&.cm-focused': { outline: 'none' },
    '.cm-scroller': { fontFamily: 'inherit', lineHeight: 'inherit' },
    '.cm-content': { padding: '0.75rem', caretColor: 'currentColor' },
    '.cm-line': { padding: '0' },
    '.cm-content ::selection': { backgroundColor: 'rgb(14 165 233 / 0.35)' },
  },
  { dark: true },
);

function busyAttributes(busy: boolean): Extension {
  return [EditorState.readOnly.of(busy), EditorView.contentAttributes.of({ 'aria-busy': busy ? 'true' : 'false' })];
}

export interface ExportEditorOptions {
  /** Called after every change of the text, with its new length and whether the user made it. */
  onChange: (length: number, byUser: boolean) => void;
}

export class ExportEditor {
  private readonly view: EditorView;
  private readonly busy = new Compartment();
  private readonly onChange: (length: number, byUser: boolean) => void;
  /** The header block that starts the text as last built; meaningless once the user edited. */
  private prefix = '';
  private edited = false;

  constructor(parent: HTMLElement, options: ExportEditorOptions) {
    this.onChange = options.onChange;
    this.view = new EditorView({ parent, state: this.state('', true) });
  }

  private state(doc: string, busy: boolean): EditorState {
    return EditorState.create({
      doc,
      extensions: [
        EditorState.lineSeparator.of('\n'),
        EditorView.lineWrapping,
        history(),
        keymap.of(editingKeys),
        // An explicit tab stop: the editor's scrolling box is not one itself, and checkers that
        // do not count an editable element as focusable would call the box unreachable.
        EditorView.contentAttributes.of({ 'aria-label': EDITOR_LABEL, spellcheck: 'true', tabindex: '0' }),
        this.busy.of(busyAttributes(busy)),
        theme,
        EditorView.updateListener.of((update) => {
          if (!update.docChanged) return;
          const byUser = update.transactions.some((tr) => tr.docChanged && !tr.annotation(rebuilt));
          if (byUser) this.edited = true;
          this.onChange(update.state.doc.length, byUser);
        }),
      ],
    });
  }

  /** The current text, hand edits included. */
  text(): string {
    return this.view.state.doc.toString();
  }

  /** While busy the text is read-only and announced as busy. */
  setBusy(busy: boolean): void {
    this.view.dispatch({ effects: this.busy.reconfigure(busyAttributes(busy)) });
  }

  /**
   * Shows a freshly built text: `prefix` (the header block) followed by `body`. The undo
   * history starts again, and the text counts as unedited.
   */
  show(prefix: string, body: string): void {
    const hadFocus = this.view.hasFocus;
    this.view.setState(this.state(prefix + body, false));
    this.prefix = prefix;
    this.edited = false;
    if (hadFocus) this.view.focus();
    this.onChange(this.view.state.doc.length, false);
  }

  /**
   * Replaces the header block at the start of an unedited text, leaving the rest alone.
   * Returns false, changing nothing, when the user has edited the text since it was built.
   */
  replacePrefix(prefix: string): boolean {
    if (this.edited) return false;
    if (prefix !== this.prefix) {
      this.view.dispatch({
        changes: { from: 0, to: this.prefix.length, insert: prefix },
        annotations: [rebuilt.of(true), Transaction.addToHistory.of(false)],
      });
      this.prefix = prefix;
    }
    return true;
  }

  /** Focuses the editor and selects its whole text. */
  selectAll(): void {
    this.view.focus();
    this.view.dispatch({ selection: { anchor: 0, head: this.view.state.doc.length }, userEvent: 'select' });
  }

  destroy(): void {
    this.view.destroy();
  }
}
