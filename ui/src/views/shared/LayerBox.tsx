import type { FormHTMLAttributes, HTMLAttributes } from "react";
import { useLayer } from "../../core/layers";

// The box of a dialog that a view shows inline (behind a condition, where a hook of the view
// itself cannot be): it registers the open layer, so Escape closes it alone and the focus stays
// in it while it is open.
export function LayerBox({
  as = "div",
  onEscape,
  ...rest
}: { as?: "div" | "form"; onEscape: () => void } & HTMLAttributes<HTMLElement> & FormHTMLAttributes<HTMLFormElement>) {
  const layer = useLayer(true, onEscape);
  if (as === "form") return <form ref={layer} aria-modal="true" {...rest} />;
  return <div ref={layer} aria-modal="true" {...rest} />;
}
