// The page's one tooltip: any element with `data-tooltip` shows it after a short hover.
const DELAY_MS = 400;
const GAP = 6;
const EDGE = 4;

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}

export function placeTooltip(target: Box, tip: { width: number; height: number }, pos: string | null, view: { width: number; height: number }) {
  let left: number;
  let top: number;
  const midY = target.top + target.height / 2 - tip.height / 2;
  const midX = target.left + target.width / 2 - tip.width / 2;
  if (pos === "right") {
    left = target.right + GAP;
    top = midY;
    if (left + tip.width > view.width) left = target.left - GAP - tip.width;
  } else if (pos === "left") {
    left = target.left - GAP - tip.width;
    top = midY;
    if (left < 0) left = target.right + GAP;
  } else if (pos === "top") {
    left = midX;
    top = target.top - GAP - tip.height;
    if (top < 0) top = target.bottom + GAP;
  } else {
    left = midX;
    top = target.bottom + GAP;
    if (top + tip.height > view.height) top = target.top - GAP - tip.height;
  }
  left = Math.max(EDGE, Math.min(left, view.width - tip.width - EDGE));
  top = Math.max(EDGE, Math.min(top, view.height - tip.height - EDGE));
  return { left, top };
}

export function installTooltips(): () => void {
  let el: HTMLDivElement | null = null;
  let target: HTMLElement | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const element = () => {
    if (!el) {
      el = (document.getElementById("app-tooltip") as HTMLDivElement | null) ?? document.createElement("div");
      el.id = "app-tooltip";
      if (!el.parentNode) document.body.appendChild(el);
    }
    return el;
  };
  const hide = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    target = null;
    el?.classList.remove("visible");
  };
  const show = (t: HTMLElement) => {
    const tip = element();
    tip.textContent = t.getAttribute("data-tooltip");
    tip.style.left = "0px";
    tip.style.top = "0px";
    const r = t.getBoundingClientRect();
    const { left, top } = placeTooltip(
      r,
      { width: tip.offsetWidth, height: tip.offsetHeight },
      t.getAttribute("data-tooltip-pos"),
      { width: window.innerWidth, height: window.innerHeight },
    );
    tip.style.left = `${left}px`;
    tip.style.top = `${top}px`;
    tip.classList.add("visible");
  };
  const over = (e: MouseEvent) => {
    const found = (e.target as HTMLElement | null)?.closest?.("[data-tooltip]") as HTMLElement | null;
    const next = found && found.getAttribute("data-tooltip") ? found : null;
    if (next === target) return;
    hide();
    if (!next) return;
    target = next;
    timer = setTimeout(() => {
      if (target === next && next.isConnected) show(next);
    }, DELAY_MS);
  };
  const out = (e: MouseEvent) => {
    if (target && !target.contains(e.relatedTarget as Node | null)) hide();
  };
  document.addEventListener("mouseover", over, true);
  document.addEventListener("mouseout", out, true);
  document.addEventListener("scroll", hide, true);
  document.addEventListener("mousedown", hide, true);
  return () => {
    document.removeEventListener("mouseover", over, true);
    document.removeEventListener("mouseout", out, true);
    document.removeEventListener("scroll", hide, true);
    document.removeEventListener("mousedown", hide, true);
    hide();
    el?.remove();
    el = null;
  };
}
