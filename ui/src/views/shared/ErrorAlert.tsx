// A failure's words where the part that failed stands, read out when they appear; nothing while
// there is none.
export function ErrorAlert({ error, className }: { error: string | null | undefined; className: string }) {
  if (!error) return null;
  return (
    <div className={className} role="alert">
      {error}
    </div>
  );
}
