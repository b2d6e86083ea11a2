// Co-authors of the commit being written: pills, and a field that suggests repository authors
// or takes "Name <email>".
import { useEffect, useRef, useState } from "react";
import { addCoAuthor, coAuthorSuggestions, parseCoAuthorInput } from "./coAuthors";
import type { CoAuthor, RepoAuthor } from "./types";
import styles from "./CommitForm.module.css";

export interface CoAuthorInputProps {
  coAuthors: CoAuthor[];
  onChange: (next: CoAuthor[]) => void;
  repoAuthors: RepoAuthor[];
}

export function CoAuthorInput({ coAuthors, onChange, repoAuthors }: CoAuthorInputProps) {
  const [expanded, setExpanded] = useState(coAuthors.length > 0);
  const [input, setInput] = useState("");
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const fieldRef = useRef<HTMLDivElement>(null);

  // A list filled from outside (amend, a template) shows itself.
  useEffect(() => {
    if (coAuthors.length > 0) setExpanded(true);
  }, [coAuthors.length]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (fieldRef.current && !fieldRef.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);

  const suggestions = open ? coAuthorSuggestions(repoAuthors, coAuthors, input) : [];

  const add = (a: CoAuthor) => {
    onChange(addCoAuthor(coAuthors, a));
    setInput("");
    setOpen(false);
    setHighlight(-1);
  };

  if (!expanded)
    return (
      <div className={styles.coauthors}>
        <button type="button" className={styles.coToggle} onClick={() => setExpanded(true)}>
          Co-authors
          <span className={`${styles.count} ${coAuthors.length ? styles.countOn : ""}`}>{coAuthors.length}</span>
        </button>
      </div>
    );

  return (
    <div className={styles.coauthors}>
      <div className={styles.header}>
        <span>Co-authors</span>
        <span className={`${styles.count} ${coAuthors.length ? styles.countOn : ""}`}>{coAuthors.length}</span>
        <button type="button" title="Collapse" aria-label="Collapse co-authors" onClick={() => setExpanded(false)}>
          ▴
        </button>
      </div>
      {coAuthors.length > 0 && (
        <div className={styles.pills}>
          {coAuthors.map((c) => (
            <span key={c.email.toLowerCase()} className={styles.pill}>
              {c.name + " <" + c.email + ">"}
              <button
                type="button"
                aria-label={`Remove ${c.name}`}
                onClick={() => onChange(coAuthors.filter((x) => x !== c))}
              >
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      <div className={styles.field} ref={fieldRef}>
        <input
          className="input"
          value={input}
          placeholder="Search or type Name <email>"
          onFocus={() => setOpen(true)}
          onClick={() => setOpen(true)}
          onChange={(e) => {
            setInput(e.target.value);
            setOpen(true);
            setHighlight(-1);
          }}
          onKeyDown={(e) => {
            const n = coAuthorSuggestions(repoAuthors, coAuthors, input).length;
            if (e.key === "ArrowDown" && n > 0) {
              e.preventDefault();
              setOpen(true);
              setHighlight((h) => (h + 1) % n);
            } else if (e.key === "ArrowUp" && n > 0) {
              e.preventDefault();
              setOpen(true);
              setHighlight((h) => (h <= 0 ? n - 1 : h - 1));
            } else if (e.key === "Enter") {
              e.preventDefault();
              const list = coAuthorSuggestions(repoAuthors, coAuthors, input);
              if (open && highlight >= 0 && highlight < list.length) add(list[highlight]);
              else {
                const typed = parseCoAuthorInput(input);
                if (typed) add(typed);
              }
            } else if (e.key === "Escape") {
              // only the list closes; the surrounding view keeps its own Escape
              if (open) e.stopPropagation();
              setOpen(false);
            }
          }}
        />
        {open && suggestions.length > 0 && (
          <ul className={styles.suggestions} role="listbox">
            {suggestions.map((a, i) => (
              <li
                key={a.email.toLowerCase()}
                role="option"
                aria-selected={i === highlight}
                className={`${styles.suggestion} ${i === highlight ? styles.highlighted : ""}`}
                onMouseDown={(e) => {
                  e.preventDefault();
                  add(a);
                }}
              >
                <span>{a.name}</span>
                <span>{a.email}</span>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
