// The layer stack installs its key listener first, before any view adds its own.
import "./core/layers";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { connectionProblem } from "./core/ipc";
// The shared rules come last in the sheet, after every component module.
import "./styles/theme.css";

// A page that cannot reach the back end says why instead of showing a view whose every command
// would fail.
function NoSession({ message }: { message: string }) {
  return (
    <main style={{ height: "100%", display: "flex", alignItems: "center", justifyContent: "center" }}>
      <div
        role="alert"
        style={{
          maxWidth: 440,
          padding: "24px 28px",
          borderRadius: 12,
          background: "var(--bg-secondary)",
          border: "1px solid var(--border-color)",
        }}
      >
        <h1 style={{ fontSize: 18, fontWeight: 600, marginBottom: 8 }}>This tab has no Sarovel session</h1>
        <p style={{ color: "var(--text-secondary)", lineHeight: 1.5 }}>{message}</p>
      </div>
    </main>
  );
}

const problem = connectionProblem();
createRoot(document.getElementById("root")!).render(
  <StrictMode>{problem ? <NoSession message={problem} /> : <App />}</StrictMode>,
);
