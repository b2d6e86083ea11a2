// Shows HTML that came from outside (see core/sanitize). Its links never navigate the tab: a web
// link goes to the system opener, a same-document anchor scrolls within this box, any other link
// is text. A link's activation stops here, so a handler around the box (the description's
// click-to-edit) never sees it.
import type { KeyboardEvent, MouseEvent } from "react";
import { openExternal } from "../../core/client";
import { linkAction, type SanitizedHtml } from "../../core/sanitize";
import styles from "./OutsideHtml.module.css";

function follow(e: MouseEvent<HTMLElement> | KeyboardEvent<HTMLElement>) {
  const action = linkAction(e.target, e.currentTarget);
  if (!action) return;
  e.preventDefault();
  e.stopPropagation();
  if (action.kind === "open") openExternal(action.url);
  else if (action.kind === "anchor") action.target?.scrollIntoView({ block: "start" });
}

export function OutsideHtml({ html, className, testId }: { html: SanitizedHtml; className?: string; testId?: string }) {
  return (
    <div
      className={className ? `${styles.root} ${className}` : styles.root}
      data-testid={testId}
      onClick={follow}
      // the middle button: a web link opens as with the left one, an anchor opens no second tab
      onAuxClick={(e) => e.button === 1 && follow(e)}
      onKeyDown={(e) => e.key === "Enter" && follow(e)}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}
