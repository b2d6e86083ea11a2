// A failure's words where the part that failed stands, read out as they come; nothing while
// there is none.
export function AlertLine({ className, text }: { className: string; text: string | null | undefined }) {
  if (!text) return null;
  return (
    <div className={className} role="alert">
      {text}
    </div>
  );
}
