// Which of the profile's accounts a remote authenticates with: detected from the URL by default,
// or one integration chosen for this remote.
import { useRef } from "react";
import { useDismiss } from "../../views/shared/useDismiss";
import styles from "./BranchSidebar.module.css";

export interface RemoteIntegration {
  id: string;
  integration_type: string;
  username?: string | null;
  organization?: string | null;
}

export type RemoteService = "github" | "azure" | "unknown";

const SERVICE_NAMES: Record<string, string> = { github: "GitHub", azure: "Azure DevOps", gitlab: "GitLab", bitbucket: "Bitbucket" };
export const serviceName = (type: string) => SERVICE_NAMES[type] ?? type;

// Hosts and markers by which a remote's URL names its service.
const GITHUB_MARKERS = ["github.com", "github."];
const AZURE_MARKERS = ["dev.azure.com", "visualstudio.com", "ssh.dev.azure.com"];

export function detectServiceFromUrl(url: string): RemoteService {
  const u = url.toLowerCase();
  if (GITHUB_MARKERS.some((m) => u.includes(m))) return "github";
  if (AZURE_MARKERS.some((m) => u.includes(m))) return "azure";
  return "unknown";
}

// "Using GitHub (octo)": what the badge of a remote with a chosen integration says.
export function integrationTooltip(i: RemoteIntegration): string {
  return `Using ${serviceName(i.integration_type)}${i.username ? ` (${i.username})` : ""}`;
}

export function RemoteIntegrationPicker(props: {
  remote: { name: string; url: string; integration_id?: string | null };
  integrations: RemoteIntegration[];
  x: number;
  y: number;
  onChoose(integrationId: string | null): void;
  onClose(): void;
}) {
  const ref = useRef<HTMLDivElement | null>(null);
  useDismiss(true, [ref], props.onClose);
  const service = detectServiceFromUrl(props.remote.url);
  const offered = service === "unknown" ? props.integrations : props.integrations.filter((i) => i.integration_type === service);
  const current = props.remote.integration_id ?? null;
  const left = Math.max(0, Math.min(props.x, window.innerWidth - 300));
  const top = Math.max(0, Math.min(props.y, window.innerHeight - 260));
  return (
    <div ref={ref} className={styles.menu} style={{ left, top, width: 290 }} role="dialog" aria-label={`Authentication for ${props.remote.name}`}>
      <div className={styles.menuHeader}>
        Authentication for {props.remote.name}
        {service !== "unknown" && <span className={styles.meta}> · {serviceName(service)}</span>}
      </div>
      <div className={styles.meta} style={{ padding: "2px 10px 6px", whiteSpace: "normal" }}>
        The account whose credentials fetch, pull and push use for this remote.
      </div>
      <button type="button" role="menuitemradio" aria-checked={current === null} className={styles.menuItem} onClick={() => props.onChoose(null)}>
        <span>
          Automatic{current === null ? " ✓" : ""}
          <span className={styles.meta} style={{ display: "block", whiteSpace: "normal" }}>
            Detect service by URL and use available credentials
          </span>
        </span>
      </button>
      {offered.map((i) => (
        <button
          key={i.id}
          type="button"
          role="menuitemradio"
          aria-checked={current === i.id}
          className={styles.menuItem}
          data-integration={i.id}
          onClick={() => props.onChoose(i.id)}
        >
          <span>
            {serviceName(i.integration_type)}
            {i.username ? ` (${i.username})` : ""}
            {current === i.id ? " ✓" : ""}
            <span className={styles.meta} style={{ display: "block", whiteSpace: "normal" }}>
              {i.integration_type === "azure"
                ? i.organization
                  ? `Organization: ${i.organization}`
                  : "No organization set"
                : "The account's token or SSH key"}
            </span>
          </span>
        </button>
      ))}
      {offered.length === 0 && (
        <div className={styles.meta} style={{ padding: "4px 10px", whiteSpace: "normal" }}>
          {service === "unknown" ? "This profile has no connected accounts." : `This profile has no ${serviceName(service)} account.`}
        </div>
      )}
    </div>
  );
}
