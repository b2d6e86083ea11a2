// A CI state as a small coloured icon: green for passed or skipped, red for failed, a turning
// ring while it waits or runs, a dash for anything else. The label is its tooltip and name.
import { Icon } from "../../views/shared/icons";
import { ciLook, type CiTone } from "./format";
import styles from "./Github.module.css";

const ICON: Record<CiTone, string> = {
  success: "check",
  failure: "close",
  error: "close",
  pending: "ring",
  running: "ring",
  cancelled: "ignore",
  neutral: "dash",
};

export function CiStateBadge({ state, tooltip, size = 14 }: { state: string; tooltip?: string; size?: number }) {
  const look = ciLook(state);
  return (
    <span
      className={`${styles.ci} ${styles[`ci_${look.tone}`]} ${look.spinning ? styles.spinning : ""}`}
      role="img"
      aria-label={look.label}
      data-tooltip={tooltip ?? look.label}
      data-testid="ci-badge"
      data-tone={look.tone}
    >
      <Icon name={ICON[look.tone]} size={size} />
    </span>
  );
}
