// A labelled drop-down over (label, value) options, used by the action filters.

export interface FilterSelectProps<T extends string> {
  label: string;
  options: ReadonlyArray<readonly [string, T]>;
  value: T;
  onChange: (value: T) => void;
}

const SELECT_CLASS =
  'rounded-md border border-surface-600 bg-surface-900 px-2 py-1 text-xs text-neutral-200 outline-none focus:border-brand-500';

export function FilterSelect<T extends string>({ label, options, value, onChange }: FilterSelectProps<T>) {
  return (
    <select
      aria-label={label}
      class={SELECT_CLASS}
      value={value}
      onChange={(event) => onChange((event.currentTarget as HTMLSelectElement).value as T)}
    >
      {options.map(([text, option]) => (
        <option key={option} value={option}>
          {text}
        </option>
      ))}
    </select>
  );
}
