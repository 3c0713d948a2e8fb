// The action export dialog as a user reaches it: the editor's whole text read back the way a
// user takes it ("Select all", then Ctrl+C), and the text the interface's own export builder
// gives for a stored run, worked out here from the core's answers.
import type { Locator, Page } from 'playwright-core';
import { ALL_ACTIONS, type ActionFilters } from '../../../ui/src/actions/actionRules';
import { buildActionExport, FULL_FORMAT, type ActionExportFormat } from '../../../ui/src/export/buildActionExport';
import type { Finding, Run } from '../../../ui/src/lib/types';
import type { DevHost } from './devhost';

export const EDITOR_LABEL = 'Editable agent instructions';

async function value<T>(host: DevHost, cmd: string, args: unknown): Promise<T> {
  const reply = await host.call(cmd, args);
  if (!reply.ok) throw new Error(`${cmd} failed: ${JSON.stringify(reply.error)}`);
  return reply.value as T;
}

/** The run and its findings as the core stores them, for `expectedExport`. */
export async function storedExportInputs(host: DevHost, runId: number): Promise<{ run: Run; findings: Finding[] }> {
  const [run, findings] = await Promise.all([value<Run>(host, 'get_run', { runId }), value<Finding[]>(host, 'get_findings', { runId })]);
  return { run, findings };
}

/** The export text for these inputs, as the interface's builder makes it. */
export function expectedExport(
  inputs: { run: Run; findings: Finding[] },
  { filters = ALL_ACTIONS, format = FULL_FORMAT, header = '' }: { filters?: ActionFilters; format?: Partial<ActionExportFormat>; header?: string } = {},
): string {
  return buildActionExport(inputs.run, inputs.findings, filters, { ...FULL_FORMAT, ...format }, header);
}

/**
 * The editor's whole text: "Select all" and Ctrl+C, read back from the clipboard. The editor
 * draws only the lines in view, so its text is read the way a user copies it. Needs the
 * clipboard permissions of the page's origin.
 */
export async function editorText(page: Page, dialog: Locator): Promise<string> {
  await page.evaluate(() => navigator.clipboard.writeText(''));
  await dialog.getByRole('button', { name: 'Select all' }).click();
  await page.keyboard.press('Control+c');
  return page.evaluate(() => navigator.clipboard.readText());
}
