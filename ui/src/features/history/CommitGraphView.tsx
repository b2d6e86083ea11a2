// The commit table of the history view: column header, the scroll area with the two graph
// canvases and the rows of the virtual window, the pending-changes row, the banner and the commit
// menu. The details panel and the file views (diff, blame, history) come from their own
// modules through the render slots.
import {
  Fragment,
  createContext,
  memo,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type DragEvent,
  type ReactNode,
} from "react";
import { countOf } from "../../core/counts";
import { BranchDropMenu } from "./BranchDropMenu";
import { humanizeGitError } from "./gitErrors";
import { dropMenuPosition, sameDropTarget, type DropTarget } from "./branchDrop";
import { CommitContextMenu } from "./CommitContextMenu";
import { GraphCanvas } from "./GraphCanvas";
import { LANE_WIDTH, ROW_HEIGHT } from "./layout";
import { windowCapacity } from "./rows";
import { formatRelativeTime, formatShortDate, groupBranchesByName, remoteBadge, type GroupedBranch } from "./names";
import { useVisibleWindow, type GraphViewController } from "./useGraphView";
import type { BranchRef, CommitGraph, GraphNode, TagRef, VisibleRow } from "./types";
import styles from "./CommitGraphView.module.css";

export interface CommitGraphViewProps {
  view: GraphViewController;
  graph: CommitGraph | null;
  graphLoading: boolean;
  hiddenBranches: ReadonlySet<string>;
  remoteTagNames: readonly string[] | null;
  hasStagedChanges: boolean;
  // the commit file browser is a view of its own; without it the menu offers no browsing
  canBrowseFiles?: boolean;
  copyText(text: string): void;
  onShowCommitView?(): void;
  // a file view (blame, history, file browser, diff) that takes the table's place, or null
  renderCentre?(view: GraphViewController): ReactNode | null;
  renderToolbar?(view: GraphViewController): ReactNode;
  // above everything else: the banner of an operation in progress
  renderBanner?(view: GraphViewController): ReactNode;
  renderDetails?(view: GraphViewController): ReactNode;
  renderOverlays?(view: GraphViewController): ReactNode;
}

const MAX_BADGES = 2;
const NO_REFS: BranchRef[] = [];

export function tagTooltip(tag: TagRef, remoteTagNames: readonly string[] | null): string {
  let text = tag.name;
  if (tag.is_annotated) text += " (annotated)";
  if (remoteTagNames) text += remoteTagNames.includes(tag.name) ? " (pushed)" : " (local)";
  return text;
}

export function badgeTooltip(group: GroupedBranch): string {
  const remotes = group.origins.filter((o) => o.remote !== "local").map((o) => o.remote);
  return remotes.length > 0 ? `${group.baseName} [${remotes.join(", ")}]` : group.baseName;
}

// The branch to check out from a badge: the local one when there is one, else the first remote.
export function checkoutTarget(group: GroupedBranch): string {
  return (group.origins.find((o) => !o.is_remote) ?? group.origins[0]).name;
}

// A branch badge being dragged: the branch, what is under the pointer, and the handlers the
// badges and rows call. Rows read it from context, so a drag renders them without the view.
interface BranchDrag {
  dragged: string | null;
  target: DropTarget | null;
  start(branch: string): void;
  over(target: DropTarget | null): void;
  drop(branch: string, x: number, y: number): void;
  // null when nothing can be done with a commit
  dropOnCommit: ((oid: string, x: number, y: number) => void) | null;
  end(): void;
}

const NO_DRAG: BranchDrag = { dragged: null, target: null, start() {}, over() {}, drop() {}, dropOnCommit: null, end() {} };
const BranchDragContext = createContext<BranchDrag>(NO_DRAG);

interface DropMenu {
  source: string;
  // the branch or the commit the badge was dropped on
  target: string | null;
  targetCommit: string | null;
  x: number;
  y: number;
}

function useBranchDrag(canDrop: boolean, canDropOnCommit: boolean): { drag: BranchDrag; menu: DropMenu | null; closeMenu(): void } {
  const [dragged, setDragged] = useState<string | null>(null);
  const [target, setTarget] = useState<DropTarget | null>(null);
  const [menu, setMenu] = useState<DropMenu | null>(null);
  const over = useCallback((next: DropTarget | null) => setTarget((prev) => (sameDropTarget(prev, next) ? prev : next)), []);
  const end = useCallback(() => {
    setDragged(null);
    setTarget(null);
  }, []);
  const drop = useCallback(
    (branch: string, x: number, y: number) => {
      setTarget(null);
      if (!dragged || branch === dragged || !canDrop) return;
      const at = dropMenuPosition({ x, y }, { width: window.innerWidth, height: window.innerHeight });
      setMenu({ source: dragged, target: branch, targetCommit: null, ...at });
    },
    [dragged, canDrop],
  );
  const dropOnCommit = useCallback(
    (oid: string, x: number, y: number) => {
      setTarget(null);
      if (!dragged) return;
      const at = dropMenuPosition({ x, y }, { width: window.innerWidth, height: window.innerHeight });
      setMenu({ source: dragged, target: null, targetCommit: oid, ...at });
    },
    [dragged],
  );
  const drag = useMemo(
    () => ({ dragged, target, start: setDragged, over, drop, dropOnCommit: canDropOnCommit ? dropOnCommit : null, end }),
    [dragged, target, over, drop, dropOnCommit, canDropOnCommit, end],
  );
  const closeMenu = useCallback(() => setMenu(null), []);
  return { drag, menu, closeMenu };
}

// Reports the width of the list and the details panel together, and whether the details panel is
// shown, so that the columns can be fitted to it.
function useRoom(setRoom: (width: number | null, details: boolean) => void, details: boolean) {
  const [el, setEl] = useState<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    if (!el) return;
    setRoom(el.clientWidth, details);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setRoom(el.clientWidth, details));
    observer.observe(el);
    return () => observer.disconnect();
  }, [el, details, setRoom]);
  return setEl;
}

export function CommitGraphView(props: CommitGraphViewProps) {
  const { view: v, graph } = props;
  const centre = props.renderCentre?.(v) ?? null;
  const details = props.renderDetails?.(v) ?? null;
  const bodyRef = useRoom(v.setRoom, details !== null);
  // a badge dropped on a branch merges it or rebases onto it; dropped on a commit, the commit is
  // cherry-picked
  const { drag, menu: dropMenu, closeMenu: closeDropMenu } = useBranchDrag(
    Boolean(v.handleMergeBranch || v.handleRebaseBranch),
    Boolean(v.handleCherryPick),
  );
  const error = v.errorMessage ? humanizeGitError(v.errorMessage) : null;

  if (props.graphLoading && !graph) {
    return (
      <div className={styles.empty} data-testid="graph-loading">
        Loading history…
      </div>
    );
  }
  if (!graph || graph.nodes.length === 0) {
    return (
      <div className={styles.empty} data-testid="graph-empty">
        <h3>No commits</h3>
        <p>This repository has no commits yet.</p>
        {v.pendingChanges && props.onShowCommitView && (
          <button type="button" className="btn btn-primary" onClick={props.onShowCommitView}>
            Commit {countOf(v.pendingChanges.total, "change")}
          </button>
        )}
      </div>
    );
  }

  return (
    <BranchDragContext.Provider value={drag}>
      <div ref={v.containerRef} className={styles.root} onContextMenu={(e) => e.preventDefault()}>
        {props.renderBanner?.(v)}
        {error && (
          <div className={styles.banner} role="alert" title={v.errorMessage ?? undefined}>
            <span>
              <b>{error.title}</b>
              {error.description && <> — {error.description}</>}
            </span>
            <button type="button" className="btn btn-ghost" onClick={() => v.setErrorMessage(null)} aria-label="Close">
              ×
            </button>
          </div>
        )}
        {props.renderToolbar?.(v)}
        <div className={styles.body} ref={bodyRef}>
          <div className={styles.centre}>{centre ?? <CommitTable {...props} />}</div>
          {details !== null && (
            <>
              <div className={styles.detailHandle} onMouseDown={v.handleDetailMouseDown} />
              <div className={styles.details} style={{ width: v.detailWidth }} data-testid="details-panel">
                {details}
              </div>
            </>
          )}
        </div>
        {v.commitContext && (
          <CommitContextMenu
            commit={v.commitContext.commit}
            position={{ x: v.commitContext.x, y: v.commitContext.y }}
            isAncestor={v.commitContext.isAncestor}
            isHead={v.commitContext.isHead}
            hasSelection={v.selectedNode !== null && v.selectedCommit?.oid !== v.commitContext.commit.oid}
            hasStagedChanges={props.hasStagedChanges}
            copyText={props.copyText}
            onClose={v.closeCommitMenu}
            onReset={v.handleResetToCommit}
            onCopyHash={v.handleCopyCommitHash}
            onCreateBranch={v.handleCreateBranchFromCommit}
            onCreateTag={v.handleCreateTagFromCommit}
            onEditMessage={v.handleEditCommitMessage}
            onDeleteCommit={v.handleDeleteCommit}
            onCherryPick={v.handleCherryPick}
            onRevert={v.handleRevertCommit}
            onCreatePatch={v.handleCreatePatch}
            onCreatePatchRange={v.handleCreatePatchRange}
            onBrowseFiles={props.canBrowseFiles ? v.handleBrowseFiles : undefined}
            onCompareWith={v.handleCompareWith}
            onFixupAndSquash={v.handleFixupAndSquash}
            onCreateFixup={v.handleCreateFixup}
          />
        )}
        {dropMenu && (
          <BranchDropMenu
            sourceBranch={dropMenu.source}
            targetBranch={dropMenu.target}
            targetCommit={dropMenu.targetCommit}
            position={{ x: dropMenu.x, y: dropMenu.y }}
            onClose={closeDropMenu}
            onMerge={v.handleMergeBranch ? (branch) => void v.handleMergeBranch?.(branch) : undefined}
            onRebase={v.handleRebaseBranch ? (branch) => void v.handleRebaseBranch?.(branch) : undefined}
            onCherryPick={v.handleCherryPick ? (oid) => void v.handleCherryPick?.(oid) : undefined}
          />
        )}
        {props.renderOverlays?.(v)}
      </div>
    </BranchDragContext.Provider>
  );
}

// Rows are keyed by their place in a ring as long as the window rather than by commit: a row
// that scrolls out hands its elements to the row that scrolls in, so a scroll step updates a few
// dozen elements instead of tearing them down and building new ones, however far it jumps.
// Building them anew on every frame left enough garbage for the collector to stop the page while
// it walked the whole loaded history. The window is contiguous, so no two of its rows share a
// key, and a row that stays in it keeps its key. The ring is as long as the longest window the
// view can have, not the current one: the window gains or loses a row as the scroll position
// moves within a row, and a ring that changed length with it gave every row a new key.
export function rowSlot(rowIndex: number, windowRows: number): number {
  return windowRows > 0 ? rowIndex % windowRows : 0;
}

export function inRingOrder<T extends { rowIndex: number }>(rows: readonly T[], ring: number): T[] {
  const out: T[] = [];
  for (const row of rows) out[rowSlot(row.rowIndex, ring)] = row;
  return out.filter((row) => row !== undefined);
}

function CommitTable(props: CommitGraphViewProps) {
  const { view: v } = props;
  const cols = v.columnSettings;
  const branchW = cols.showBranches ? v.branchColWidth : 0;
  const graphW = cols.showGraph ? v.graphColWidth : 0;

  // Sideways wheel over the graph column scrolls the graph; registered natively because a
  // passive listener could not keep the page from scrolling as well.
  const { scrollRef, handleGraphWheel } = v;
  useEffect(() => {
    const el = scrollRef.current;
    if (!el || !cols.showGraph) return;
    const onWheel = (e: WheelEvent) => {
      const x = e.clientX - el.getBoundingClientRect().left;
      if (x >= branchW && x < branchW + graphW) handleGraphWheel(e);
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [scrollRef, handleGraphWheel, cols.showGraph, branchW, graphW]);

  return (
    <div className={styles.table} data-testid="commit-table">
      <div className={styles.header}>
        {cols.showBranches && (
          <div className={styles.headCell} style={{ width: branchW }}>
            Branch / Tag
            <span className={styles.resize} onMouseDown={(e) => v.handleColumnResizeStart("branch", e)} />
          </div>
        )}
        {cols.showGraph && (
          <div className={styles.headCell} style={{ width: graphW }}>
            Graph{v.graphNeedsScroll ? " ⇆" : ""}
            <span className={styles.resize} onMouseDown={(e) => v.handleColumnResizeStart("graph", e)} />
          </div>
        )}
        <div className={styles.headCell} style={{ flex: 1 }}>
          Commit message
        </div>
      </div>
      <div
        ref={v.setScrollElement}
        className={styles.scroll}
        tabIndex={0}
        onKeyDown={v.handleKeyDown}
        onScroll={v.handleScroll}
        data-testid="graph-scroll"
      >
        <div className={styles.block} style={{ height: v.totalHeight }}>
          <ScrollBody props={props} branchW={branchW} graphW={graphW} />
        </div>
      </div>
      {cols.showGraph && v.graphNeedsScroll && (
        <GraphSideScroll left={branchW} width={graphW} content={v.graphCanvasWidth} x={v.graphScrollX} onScroll={v.setGraphScrollX} />
      )}
    </div>
  );
}

// A scroll bar under the graph column when its lanes are wider than the column: every row's node
// and edges can be brought into view with the mouse, the wheel (sideways or with Shift) or the
// keyboard (arrow keys, Home and End on the focused bar).
function GraphSideScroll({ left, width, content, x, onScroll }: { left: number; width: number; content: number; x: number; onScroll(x: number): void }) {
  const bar = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const el = bar.current;
    if (el && Math.abs(el.scrollLeft - x) > 1) el.scrollLeft = x;
  }, [x]);
  return (
    <div
      ref={bar}
      className={styles.sideScroll}
      style={{ marginLeft: left, width }}
      tabIndex={0}
      role="scrollbar"
      aria-orientation="horizontal"
      aria-controls="graph-canvas"
      aria-valuemin={0}
      aria-valuemax={Math.max(0, content - width)}
      aria-valuenow={Math.round(x)}
      aria-label="Scroll the graph sideways"
      data-testid="graph-side-scroll"
      onScroll={(e) => onScroll(e.currentTarget.scrollLeft)}
      onKeyDown={(e) => {
        const max = Math.max(0, content - width);
        const step = { ArrowLeft: -LANE_WIDTH, ArrowRight: LANE_WIDTH, PageUp: -width, PageDown: width } as Record<string, number>;
        let next: number | null = null;
        if (e.key === "Home") next = 0;
        else if (e.key === "End") next = max;
        else if (e.key in step) next = Math.max(0, Math.min(max, x + step[e.key]));
        if (next === null) return;
        e.preventDefault();
        e.stopPropagation();
        onScroll(next);
      }}
    >
      <div style={{ width: content, height: 1 }} />
    </div>
  );
}

// What the scroll block holds: the canvases' painter, the pending-changes row and the rows of
// the window. It alone follows the scroll position, so a scroll frame renders this and the rows
// that changed, nothing above it.
function ScrollBody({ props, branchW, graphW }: { props: CommitGraphViewProps; branchW: number; graphW: number }) {
  const { view: v, graph } = props;
  const cols = v.columnSettings;
  const { scrollTop, visibleRows } = useVisibleWindow(v);
  const currentMatchRow = v.matchedRowIndices[v.currentMatchIndex];
  const ring = Math.max(windowCapacity(v.viewHeight), visibleRows.length);
  // Rows are placed by their own offsets, so the page's order of them is free: kept in ring
  // order, a scroll step never moves an element, where in row order React re-inserted half the
  // window on every step.
  const slotted = useMemo(() => inRingOrder(visibleRows, ring), [visibleRows, ring]);
  return (
    <>
      {cols.showGraph && (
        <div className={styles.graphLayer} style={{ left: branchW, width: graphW }}>
          <canvas ref={v.canvasRef} id="graph-canvas" className={styles.canvas} data-testid="graph-canvas" />
          <canvas ref={v.overlayRef} className={styles.canvas} data-testid="graph-overlay" />
        </div>
      )}
      <GraphCanvas
        canvasRef={v.canvasRef}
        overlayRef={v.overlayRef}
        layout={v.layout}
        graph={graph}
        hoveredNode={v.hoveredNode}
        selectedNode={v.selectedNode}
        selectedStash={v.selectedStash}
        graphColWidth={v.graphColWidth}
        graphCanvasWidth={v.graphCanvasWidth}
        showGraph={cols.showGraph}
        pendingChanges={v.pendingChanges}
        rowOffset={v.rowOffset}
        totalRowCount={v.totalRowCount}
        displayRows={v.displayRows}
        rowMaps={v.rowMaps}
        dpr={v.dpr}
        scrollTop={scrollTop}
        viewHeight={v.viewHeight}
        graphScrollX={v.graphScrollX}
      />
      {v.pendingChanges && (
        <div
          className={`${styles.row} ${styles.pending}`}
          style={{ top: 0, paddingLeft: branchW + graphW }}
          onClick={() => {
            v.setSelectedNode(null);
            props.onShowCommitView?.();
          }}
          data-testid="pending-row"
        >
          <span className={styles.pendingLabel}>Uncommitted changes</span>
          {v.pendingChanges.added > 0 && <span className={styles.added}>+{v.pendingChanges.added}</span>}
          {v.pendingChanges.modified > 0 && <span className={styles.modified}>~{v.pendingChanges.modified}</span>}
          {v.pendingChanges.deleted > 0 && <span className={styles.deleted}>-{v.pendingChanges.deleted}</span>}
        </div>
      )}
      {slotted.map((row) => (
        <Row
          key={rowSlot(row.rowIndex, ring)}
          row={row}
          props={props}
          branchW={branchW}
          graphW={graphW}
          isMatch={v.matchedRowSet.has(row.rowIndex)}
          isCurrentMatch={currentMatchRow === row.rowIndex}
        />
      ))}
    </>
  );
}

// A row renders again when its own row or the view's props change; a scroll step that leaves a
// row in the window leaves it alone.
const Row = memo(RowContent, (a, b) =>
  a.props === b.props &&
  a.branchW === b.branchW &&
  a.graphW === b.graphW &&
  a.isMatch === b.isMatch &&
  a.isCurrentMatch === b.isCurrentMatch &&
  sameRow(a.row, b.row),
);

function sameRow(a: VisibleRow, b: VisibleRow): boolean {
  if (a.rowIndex !== b.rowIndex || a.type !== b.type) return false;
  return a.type === "stash" ? b.type === "stash" && a.stash === b.stash : b.type === "commit" && a.node === b.node && a.index === b.index;
}

function RowContent({
  row,
  props,
  branchW,
  graphW,
  isMatch,
  isCurrentMatch,
}: {
  row: VisibleRow;
  props: CommitGraphViewProps;
  branchW: number;
  graphW: number;
  isMatch: boolean;
  isCurrentMatch: boolean;
}) {
  const v = props.view;
  const cols = v.columnSettings;
  const top = (row.rowIndex + v.rowOffset) * ROW_HEIGHT;
  // A recycled element under a still pointer gets no new mouseenter when another row moves into
  // it, so the hover follows the row that the element now shows.
  const pointerInside = useRef(false);
  const drag = useContext(BranchDragContext);
  const { setHoveredNode } = v;
  const hoverIndex = row.type === "commit" ? row.index : null;
  useLayoutEffect(() => {
    if (pointerInside.current) setHoveredNode(hoverIndex);
  }, [hoverIndex, setHoveredNode]);

  if (row.type === "stash") {
    const s = row.stash;
    return (
      <div
        className={`${styles.row} ${v.selectedStash === s.index ? styles.selected : ""}`}
        style={{ top }}
        onClick={() => v.handleRowClick(row)}
        onContextMenu={(e) => v.handleStashContextMenu(e, s)}
        onMouseEnter={() => (pointerInside.current = true)}
        onMouseLeave={() => (pointerInside.current = false)}
        data-row={row.rowIndex}
      >
        {cols.showBranches && <div className={styles.branchCell} style={{ width: branchW }} />}
        {cols.showGraph && <div style={{ width: graphW, flex: "none" }} />}
        <div className={styles.messageCell}>
          <span className={styles.stashTag}>Stash</span>
          <span className={styles.message}>{s.message}</span>
          {cols.showHash && <span className={styles.meta}>{s.short_oid}</span>}
          {cols.showDate && <span className={styles.meta}>{formatShortDate(s.timestamp)}</span>}
          {cols.showTime && <span className={styles.meta}>{formatRelativeTime(s.timestamp)}</span>}
        </div>
      </div>
    );
  }

  const n = row.node;
  const dropOnCommit = drag.target?.kind === "commit" && drag.target.oid === n.oid;
  // most commits carry no refs; they skip the filter and the badges altogether
  const visibleRefs = n.branches.length === 0 ? NO_REFS : n.branches.filter((b) => !props.hiddenBranches.has(b.name));
  const allHidden = n.branches.length > 0 && visibleRefs.length === 0;
  const classes = [
    styles.row,
    v.selectedNode === row.index ? styles.selected : "",
    v.compareNode === row.index ? styles.compare : "",
    n.branches.some((b) => b.is_head) ? styles.head : "",
    isMatch ? styles.match : "",
    isCurrentMatch ? styles.currentMatch : "",
    allHidden ? styles.allHidden : "",
    dropOnCommit ? styles.dropTarget : "",
  ].join(" ");
  const collapsed = v.collapsedMerges.has(n.oid);

  return (
    <div
      className={classes}
      style={{ top }}
      onClick={(e) => v.handleRowClick(row, e)}
      onContextMenu={(e) => v.handleCommitContextMenu(e, n, row.rowIndex)}
      onMouseEnter={() => {
        pointerInside.current = true;
        v.setHoveredNode(row.index);
      }}
      onMouseLeave={() => {
        pointerInside.current = false;
        v.setHoveredNode(null);
      }}
      onDragOver={(e) => {
        if (!drag.dragged) return;
        drag.over({ kind: "commit", oid: n.oid });
        if (drag.dropOnCommit) {
          e.preventDefault();
          e.dataTransfer.dropEffect = "copy";
        }
      }}
      onDragLeave={() => drag.over(null)}
      onDrop={(e) => {
        if (!drag.dragged || !drag.dropOnCommit) return;
        e.preventDefault();
        drag.dropOnCommit(n.oid, e.clientX, e.clientY);
      }}
      data-row={row.rowIndex}
      data-oid={n.oid}
    >
      {cols.showBranches && (
        <div className={styles.branchCell} style={{ width: branchW }}>
          {(visibleRefs.length > 0 || n.tags.length > 0) && <RefBadges node={n} refs={visibleRefs} props={props} />}
        </div>
      )}
      {cols.showGraph && <div style={{ width: graphW, flex: "none" }} />}
      <div className={styles.messageCell}>
        {n.is_merge && (
          <button
            type="button"
            className={styles.collapse}
            onClick={(e) => {
              e.stopPropagation();
              v.toggleMergeCollapse(n.oid);
            }}
            aria-label={collapsed ? "Expand merged branch" : "Collapse merged branch"}
            data-tooltip={collapsed ? "Expand merged branch" : "Collapse merged branch"}
          >
            {collapsed ? "▸" : "▾"}
          </button>
        )}
        <span className={styles.message}>{n.message}</span>
        {cols.showHash && <span className={styles.meta}>{n.short_oid}</span>}
        {cols.showAuthor && <span className={`${styles.meta} ${styles.author}`}>{n.author}</span>}
        {cols.showDate && <span className={styles.meta}>{formatShortDate(n.timestamp)}</span>}
        {cols.showTime && <span className={styles.meta}>{formatRelativeTime(n.timestamp)}</span>}
      </div>
    </div>
  );
}

function RefBadges({ node, refs, props }: { node: GraphNode; refs: BranchRef[]; props: CommitGraphViewProps }) {
  const v = props.view;
  const drag = useContext(BranchDragContext);
  const groups = useMemo(() => groupBranchesByName(refs), [refs]);
  const counters = new Map<string, number>();
  const shownGroups = groups.slice(0, MAX_BADGES);
  const shownTags = node.tags.slice(0, MAX_BADGES);
  return (
    <>
      {shownGroups.map((g) => {
        const kind = g.hasHead ? styles.badgeHead : g.hasLocal ? styles.badgeLocal : styles.badgeRemote;
        const branch = checkoutTarget(g);
        const marked = drag.target?.kind === "branch" && drag.target.name === branch;
        // over a badge the branch is the target, not the row's commit; the drop is taken only on
        // another branch than the dragged one
        const onDragOver = (e: DragEvent) => {
          if (!drag.dragged) return;
          e.stopPropagation();
          if (branch === drag.dragged) {
            drag.over(null);
            return;
          }
          e.preventDefault();
          e.dataTransfer.dropEffect = "move";
          drag.over({ kind: "branch", name: branch });
        };
        return (
          <span
            key={g.baseName}
            className={`${styles.badge} ${kind} ${marked ? styles.dropTarget : ""}`}
            data-tooltip={badgeTooltip(g)}
            draggable={!g.hasHead}
            onDragStart={
              g.hasHead
                ? undefined
                : (e) => {
                    e.stopPropagation();
                    e.dataTransfer.setData("text/plain", branch);
                    e.dataTransfer.effectAllowed = "move";
                    drag.start(branch);
                  }
            }
            onDragEnd={drag.end}
            onDragOver={onDragOver}
            onDragLeave={(e) => {
              e.stopPropagation();
              drag.over(null);
            }}
            onDrop={(e) => {
              e.preventDefault();
              e.stopPropagation();
              drag.drop(branch, e.clientX, e.clientY);
            }}
            onContextMenu={(e) => {
              e.stopPropagation();
              v.handleBranchContextMenu(e, node, g.origins.map((o) => ({ name: o.name, is_remote: o.is_remote, is_head: o.is_head })));
            }}
            onDoubleClick={(e) => {
              e.stopPropagation();
              if (!g.hasHead) void v.handleBranchCheckout?.(checkoutTarget(g));
            }}
          >
            {g.origins
              .filter((o) => o.remote !== "local")
              .map((o) => (
                <Fragment key={o.name}>
                  <span className={styles.remoteDot} style={{ background: remoteBadge(o.remote, v.remoteServiceMap, counters).color }} />
                </Fragment>
              ))}
            {g.baseName}
          </span>
        );
      })}
      {groups.length > MAX_BADGES && <span className={styles.more}>+{groups.length - MAX_BADGES}</span>}
      {shownTags.map((t) => (
        <span
          key={t.name}
          className={`${styles.badge} ${styles.tag}`}
          data-tooltip={tagTooltip(t, props.remoteTagNames)}
          onContextMenu={(e) => {
            e.stopPropagation();
            v.handleTagContextMenu(e, t);
          }}
        >
          {t.name}
        </span>
      ))}
      {node.tags.length > MAX_BADGES && <span className={styles.more}>+{node.tags.length - MAX_BADGES}</span>}
    </>
  );
}
