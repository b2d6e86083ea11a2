import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { invoke } from "./core/ipc";
import "./styles.css";

function App() {
  return <div className="app-shell" />;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// Tells the back end that the page has loaded, so that the splash gives way to this window.
invoke("app_ready").catch((e) => console.error("app_ready failed", e));
