import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
// The shared rules come last in the sheet, after every component module.
import "./styles/theme.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
