// A card's mini-statistics: total commits, authors, age of the analysed history, the weekly
// sparkline and the leading authors' shares.
import { useEffect, useRef } from "react";
import type { RepoStats } from "../stats/stats";
import { ageInMonths, recentWeeklyCounts, sparklinePoints, topAuthors } from "./cardStats";
import styles from "./Overview.module.css";

const SPARK_WIDTH = 120;
const SPARK_HEIGHT = 24;

function Sparkline({ counts }: { counts: number[] }) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const canvas = ref.current;
    const ctx = canvas?.getContext("2d");
    if (!canvas || !ctx) return;
    // drawn at the screen's pixel density so the line stays sharp on scaled displays
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(SPARK_WIDTH * ratio);
    canvas.height = Math.round(SPARK_HEIGHT * ratio);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, SPARK_WIDTH, SPARK_HEIGHT);
    const points = sparklinePoints(counts, SPARK_WIDTH, SPARK_HEIGHT);
    if (points.length === 0) return;
    const colour = getComputedStyle(canvas).color;
    ctx.beginPath();
    points.forEach((p, i) => (i === 0 ? ctx.moveTo(p.x, p.y) : ctx.lineTo(p.x, p.y)));
    ctx.strokeStyle = colour;
    ctx.lineWidth = 1.5;
    ctx.lineJoin = "round";
    ctx.stroke();
    ctx.lineTo(SPARK_WIDTH, SPARK_HEIGHT);
    ctx.lineTo(0, SPARK_HEIGHT);
    ctx.closePath();
    ctx.globalAlpha = 0.2;
    ctx.fillStyle = colour;
    ctx.fill();
    ctx.globalAlpha = 1;
  }, [counts]);
  return (
    <canvas
      ref={ref}
      className={styles.sparkline}
      style={{ width: SPARK_WIDTH, height: SPARK_HEIGHT }}
      data-testid="card-sparkline"
      data-counts={counts.join(",")}
      role="img"
      aria-label={`Commits in the last ${counts.length} weeks: ${counts.join(", ")}`}
    />
  );
}

export function CardStats({ stats, nowSeconds }: { stats: RepoStats; nowSeconds: number }) {
  const counts = recentWeeklyCounts(stats.timeline);
  return (
    <div className={styles.stats} data-testid="card-stats">
      <div className={styles.statRow}>
        <span className={styles.stat}>
          <strong data-testid="card-stat-commits">{stats.total_commits.toLocaleString()}</strong> commits
        </span>
        <span className={styles.stat}>
          <strong data-testid="card-stat-authors">{stats.authors.length.toLocaleString()}</strong>{" "}
          {stats.authors.length === 1 ? "author" : "authors"}
        </span>
        <span className={styles.stat} title="Age of the analysed history">
          <strong data-testid="card-stat-age">{ageInMonths(stats.first_commit_time, nowSeconds)}</strong> old
        </span>
      </div>
      {counts.length >= 2 && (
        <div className={styles.statRow}>
          <span className={styles.stat}>Last {counts.length} weeks</span>
          <Sparkline counts={counts} />
        </div>
      )}
      {topAuthors(stats).map((a) => (
        <div key={a.email} className={styles.authorRow} data-testid="card-author" title={`${a.name} <${a.email}>: ${a.commits}`}>
          <span className={styles.authorName}>{a.name}</span>
          <span className={styles.authorBar}>
            <span style={{ width: `${a.percent}%` }} />
          </span>
          <span className={styles.authorShare}>{a.percent}%</span>
        </div>
      ))}
    </div>
  );
}
