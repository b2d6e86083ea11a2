import type { InputHTMLAttributes } from "react";

// A date filter that looks empty while it is empty: the desktop window's web view draws an
// empty date field with a date in it, which reads as a filter that is set. The field marks
// itself empty, and the shared styles hide the drawn date until it has a value or the focus.
export function DateFilterInput({
  value,
  onValue,
  ...rest
}: { value: string; onValue(value: string): void } & Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "type">) {
  return (
    <input {...rest} type="date" value={value} data-empty={value ? undefined : "true"} onChange={(e) => onValue(e.target.value)} />
  );
}
