export function Spinner({ size = 20, className }: { size?: number; className?: string }) {
  return (
    <span
      className={className ? `spinner ${className}` : "spinner"}
      style={{ width: size, height: size, display: "inline-block", flexShrink: 0 }}
      role="progressbar"
    />
  );
}
