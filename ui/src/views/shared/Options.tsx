// A select's choices: names that are their own values, or values each with its label.
export function NameOptions({ names }: { names: readonly string[] }) {
  return (
    <>
      {names.map((n) => (
        <option key={n} value={n}>
          {n}
        </option>
      ))}
    </>
  );
}

export function ValueOptions({ items }: { items: readonly { value: string | number; label: string; disabled?: boolean }[] }) {
  return (
    <>
      {items.map((o) => (
        <option key={o.value} value={o.value} disabled={o.disabled}>
          {o.label}
        </option>
      ))}
    </>
  );
}
