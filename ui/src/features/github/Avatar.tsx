// A person's picture, or their initial in a circle when there is none or it cannot be loaded
// (the content-security policy admits only GitHub's own image hosts).
import { useState } from "react";
import styles from "./Github.module.css";

export function Avatar({ url, login, size = 16 }: { url: string | null | undefined; login: string; size?: number }) {
  const [failed, setFailed] = useState(false);
  const box = { width: size, height: size, fontSize: Math.round(size * 0.6) };
  if (!url || failed)
    return (
      // the letter is drawn by the style sheet, so it is no part of the text around it
      <span className={styles.initial} style={box} aria-hidden="true" data-initial={login.charAt(0).toUpperCase()} />
    );
  return <img className={styles.avatar} style={box} src={url} alt="" onError={() => setFailed(true)} />;
}

export function Person({ login, avatar, size }: { login: string; avatar: string | null | undefined; size?: number }) {
  return (
    <span className={styles.person}>
      <Avatar url={avatar} login={login} size={size} />
      {login}
    </span>
  );
}
