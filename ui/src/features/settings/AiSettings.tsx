// The assistant's settings: provider, address, model, key, reply language and diff size, with a
// connection test before saving. The key goes to the keyring; the page only learns whether one is stored.
import { useEffect, useRef, useState } from "react";
import { useAi, type TestResult } from "../ai/useAi";
import { aiSettingsChanged } from "../ai/useAiAvailable";
import type { AiProviderId, AiSettingsInput } from "../ai/types";
import { PROVIDERS, providerInfo } from "./providers";
import styles from "./AiSettings.module.css";

const SAVED_MS = 3000;
const LANGUAGES: [string, string][] = [
  ["en", "English"],
  ["es", "Spanish"],
  ["pt", "Portuguese"],
  ["fr", "French"],
  ["de", "German"],
];
const LENGTHS: [number, string][] = [
  [4000, "4,000 characters"],
  [8000, "8,000 characters"],
  [16000, "16,000 characters"],
  [32000, "32,000 characters"],
];

export function AiSettings() {
  const ai = useAi();
  const [provider, setProvider] = useState<AiProviderId>("ollama");
  const [endpoint, setEndpoint] = useState(providerInfo("ollama").endpoint);
  const [model, setModel] = useState("llama3.2");
  const [key, setKey] = useState("");
  const [keyStored, setKeyStored] = useState(false);
  const [maxDiff, setMaxDiff] = useState(8000);
  const [language, setLanguage] = useState("en");
  const [saved, setSaved] = useState(false);
  const [result, setResult] = useState<TestResult | null>(null);
  const [testing, setTesting] = useState(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // The stored settings read when the tab opens arrive when they arrive: once the user has
  // changed a field, that late answer must not put the old values back over theirs.
  const edited = useRef(false);
  const edit =
    <T,>(set: (value: T) => void) =>
    (value: T) => {
      edited.current = true;
      set(value);
    };
  const load = async (unlessEdited = false) => {
    const s = await ai.getSettings();
    if (!s || (unlessEdited && edited.current)) return;
    setProvider(s.provider);
    setEndpoint(s.endpoint_url);
    setModel(s.model);
    setKeyStored(s.api_key_stored);
    setMaxDiff(s.max_diff_length);
    setLanguage(s.language);
  };
  useEffect(() => {
    void load(true);
    return () => {
      if (savedTimer.current) clearTimeout(savedTimer.current);
    };
    // loads once on mount
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const info = providerInfo(provider);
  const choose = (id: AiProviderId) => {
    const p = providerInfo(id);
    edited.current = true;
    setProvider(id);
    setEndpoint(p.endpoint);
    setModel(p.model);
    setKey("");
    setResult(null);
  };

  const test = async () => {
    setResult(null);
    setTesting(true);
    try {
      setResult(await ai.testConnection({ provider, endpoint_url: endpoint, model, ...(key ? { api_key: key } : {}) }));
    } finally {
      setTesting(false);
    }
  };

  const save = async () => {
    const input: AiSettingsInput = { provider, endpoint_url: endpoint, model, max_diff_length: maxDiff, language };
    if (key) input.api_key = key;
    if (!(await ai.saveSettings(input))) return;
    setSaved(true);
    if (savedTimer.current) clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => setSaved(false), SAVED_MS);
    setKey("");
    await load();
    aiSettingsChanged();
  };

  const busy = ai.loading || testing;
  return (
    <div className={styles.aiSettings} data-testid="ai-settings">
      {saved && (
        <div className={styles.savedNotice} role="status">
          Settings saved
        </div>
      )}
      {ai.error && (
        <div className={`${styles.testResult} ${styles.error}`} role="alert">
          {ai.error}
        </div>
      )}
      <section className={styles.section}>
        <h3>Provider</h3>
        <select className={styles.input} aria-label="Provider" value={provider} onChange={(e) => choose(e.target.value as AiProviderId)}>
          {PROVIDERS.map((p) => (
            <option key={p.id} value={p.id}>
              {p.label}
            </option>
          ))}
        </select>
        <div className={styles.providerCard}>
          <div>{info.description}</div>
          <div className={styles.steps}>
            <div className={styles.stepsTitle}>How to set it up</div>
            <ol className={styles.stepsList}>
              {info.steps.map((s) => (
                <li key={s}>{s}</li>
              ))}
            </ol>
          </div>
        </div>
      </section>
      <section className={styles.section}>
        <h3>Connection</h3>
        <div className={styles.row}>
          <label className={styles.formGroup}>
            <span className={styles.label}>Endpoint URL</span>
            <input className={styles.input} value={endpoint} placeholder={info.endpoint} onChange={(e) => edit(setEndpoint)(e.target.value)} />
          </label>
          <label className={styles.formGroup}>
            <span className={styles.label}>Model</span>
            <input className={styles.input} value={model} placeholder={info.model} onChange={(e) => edit(setModel)(e.target.value)} />
          </label>
        </div>
        <label className={styles.formGroup}>
          <span className={styles.label}>API key{info.needsKey ? "" : " (optional)"}</span>
          <input
            className={styles.input}
            type="password"
            autoComplete="off"
            value={key}
            placeholder={keyStored ? "A key is stored; type a new one to replace it" : "No key stored"}
            onChange={(e) => edit(setKey)(e.target.value)}
          />
        </label>
        <div className={styles.helpText}>
          The key is kept in the system keyring, never in the program's files. It belongs to the provider it was saved
          with: choosing another provider without a new key removes it.
        </div>
      </section>
      <section className={styles.section}>
        <h3>Output</h3>
        <div className={styles.row}>
          <label className={styles.formGroup}>
            <span className={styles.label}>Reply language</span>
            <select className={styles.input} value={language} onChange={(e) => edit(setLanguage)(e.target.value)}>
              {LANGUAGES.map(([code, name]) => (
                <option key={code} value={code}>
                  {name}
                </option>
              ))}
            </select>
          </label>
          <label className={styles.formGroup}>
            <span className={styles.label}>Maximum diff length</span>
            <select className={styles.input} value={maxDiff} onChange={(e) => edit(setMaxDiff)(Number(e.target.value))}>
              {LENGTHS.map(([n, label]) => (
                <option key={n} value={n}>
                  {label}
                </option>
              ))}
              {!LENGTHS.some(([n]) => n === maxDiff) && <option value={maxDiff}>{maxDiff} characters</option>}
            </select>
          </label>
        </div>
        <div className={styles.helpText}>Larger diffs give the model more to read and take longer; they are cut at this size.</div>
      </section>
      {result && (
        <div className={`${styles.testResult} ${result.success ? styles.success : styles.error}`} data-testid="ai-test-result">
          {result.message}
        </div>
      )}
      <div className={styles.actions}>
        <button type="button" className={styles.testBtn} disabled={busy} onClick={() => void test()}>
          Test connection
        </button>
        <button type="button" className={styles.saveBtn} disabled={busy} onClick={() => void save()}>
          Save
        </button>
      </div>
    </div>
  );
}
