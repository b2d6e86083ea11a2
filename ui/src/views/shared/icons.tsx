// Line icons drawn on a 16-unit grid with the current text colour.
const PATHS: Record<string, string> = {
  commit: "M8 5.5a2.5 2.5 0 1 0 0 5 2.5 2.5 0 0 0 0-5ZM1 8h4.5M10.5 8H15",
  branch: "M4 2v12M4 10c0-3 8-2 8-6M12 2.5a1.5 1.5 0 1 0 0 3 1.5 1.5 0 0 0 0-3ZM4 12.5a1.5 1.5 0 1 0 0 3 1.5 1.5 0 0 0 0-3Z",
  stash: "M2 5h12v8H2zM4 3h8M6 8h4",
  tag: "M2 2h6l6 6-6 6-6-6zM5 5.2a.3.3 0 1 0 .01 0",
  pr: "M4 2v12M12 6v8M4 3.5a1.5 1.5 0 1 0 0 .01M12 6c0-2-1-3-4-3M8 1.5 6.5 3 8 4.5",
  issue: "M8 2a6 6 0 1 0 0 12A6 6 0 0 0 8 2ZM8 5v3.5M8 10.5v.5",
  shield: "M8 1.5 2.5 3.5v4c0 3.5 2.5 6 5.5 7 3-1 5.5-3.5 5.5-7v-4zM5.5 8l2 2 3-3.5",
  lock: "M3.5 7.5h9v6.5h-9zM5.5 7.5V5a2.5 2.5 0 0 1 5 0v2.5",
  check: "M3 8.5l3.5 3.5L13 4.5",
  dash: "M4 8h8",
  ring: "M8 2a6 6 0 1 1-6 6",
  refresh: "M13 3v3.5H9.5M13 6.5A5.5 5.5 0 1 0 13.5 10",
  tracker: "M2 4h12v8H2zM5 7h6M5 9.5h4M11 4v8",
  undo: "M4 6h6a3.5 3.5 0 0 1 0 7H6M4 6l3-3M4 6l3 3",
  reflog: "M8 2a6 6 0 1 0 6 6M8 4.5V8l2.5 1.5M14 2v3h-3",
  lfs: "M2 4h12v8H2zM5 7v2M8 6v4M11 7v2",
  stale: "M8 2a6 6 0 1 0 0 12A6 6 0 0 0 8 2ZM8 5v3l2 2",
  mine: "M8 2.5a2.5 2.5 0 1 0 0 5 2.5 2.5 0 0 0 0-5ZM3 14c0-3 2-4.5 5-4.5s5 1.5 5 4.5",
  clock: "M8 2a6 6 0 1 0 0 12A6 6 0 0 0 8 2ZM8 4v4h3",
  hook: "M10 2v6a3 3 0 0 1-6 0V6M4 6 2 8M4 6l2 2",
  play: "M4 2.5v11l9-5.5z",
  bisect: "M8 1v14M2 4h4M10 12h4M2 4v8h4M14 4v8h-4",
  flow: "M3 2v12M13 2v12M3 5c5 0 10 1 10 6",
  submodule: "M2 3h5l1 2h6v8H2zM6 9h4",
  subtree: "M8 2v4M8 6 4 10M8 6l4 4M4 10v4M12 10v4",
  ignore: "M3 3l10 10M8 2a6 6 0 1 0 0 12A6 6 0 0 0 8 2Z",
  settings:
    "M8 5.5a2.5 2.5 0 1 0 0 5 2.5 2.5 0 0 0 0-5ZM8 1v2M8 13v2M1 8h2M13 8h2M3 3l1.5 1.5M11.5 11.5 13 13M3 13l1.5-1.5M11.5 4.5 13 3",
  dashboard: "M2 2h5v5H2zM9 2h5v3H9zM9 7h5v7H9zM2 9h5v5H2z",
  repo: "M3 2h9a1 1 0 0 1 1 1v11H4a1 1 0 0 1-1-1zM3 12a1 1 0 0 1 1-1h9M6 2v6l1.5-1L9 8V2",
  dots: "M3 8h.01M8 8h.01M13 8h.01",
  folder: "M1.5 3.5h5l1.5 1.5h6.5v8h-13z",
  file: "M3.5 1.5h6l3 3v10h-9zM9.5 1.5v3h3",
  plus: "M8 3v10M3 8h10",
  close: "M4 4l8 8M12 4l-8 8",
  chevron: "M4 6l4 4 4-4",
  globe: "M8 2a6 6 0 1 0 0 12A6 6 0 0 0 8 2ZM2 8h12M8 2c2 2 2 10 0 12M8 2c-2 2-2 10 0 12",
  stats: "M2 14V8M6 14V4M10 14V9M14 14V2",
  people: "M5.5 3a2 2 0 1 0 0 4 2 2 0 0 0 0-4ZM1.5 13c0-2.5 1.5-4 4-4s4 1.5 4 4M11 4a1.8 1.8 0 1 1 0 3.6M12 9c1.8.3 2.8 1.7 2.8 4",
  info: "M8 2a6 6 0 1 0 0 12A6 6 0 0 0 8 2ZM8 7v4M8 5v.01",
  back: "M10 3 5 8l5 5",
  bell: "M4 11V7a4 4 0 0 1 8 0v4l1.5 1.5h-11zM6.5 14a1.5 1.5 0 0 0 3 0",
};

export function Icon({ name, size = 16, className }: { name: string; size?: number; className?: string }) {
  return (
    <svg
      className={className}
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.5"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={PATHS[name] ?? PATHS.dots} />
    </svg>
  );
}
