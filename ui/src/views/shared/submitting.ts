import type { FormEvent } from "react";

// A form's submit handler that runs `action` in place of the browser's page load.
export function submitting(action: () => unknown): (e: FormEvent) => void {
  return (e) => {
    e.preventDefault();
    void action();
  };
}
