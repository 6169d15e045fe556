// The statistics image to share: an off-screen 1080 × 1080 card rendered to a PNG at three times
// its size and downloaded as "zarn-stats-{date}.png".

import { toPng } from "html-to-image";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { secondsSaved } from "../../diagnostics/stats-format";
import { kStatsCardSize, kStatsPixelRatio, periodText, statsFileName, timeSavedParts } from "./home-logic";

export interface ShareStats {
  totalWords: number;
  wordsPerMinute: number;
}

export interface Ranking {
  rank: number;
  period: string;
}

const kPearl = "#F2F1EA";
const kCharcoal = "#181B18";
const kMarigold = "#FFCE6C";
const kAmberBark = "#8A5E24";
const kSageglass = "#9CAFA2";
const kLichen = "#B7D957";
const kFont = '"DM Sans", system-ui, -apple-system, "Segoe UI", Roboto, sans-serif';
export const kWebAddress = "zarn.ai";

export function RankingPill({ ranking, size }: { ranking: Ranking; size: number }) {
  return (
    <span
      style={{
        background: kMarigold,
        border: `1.5px solid ${kAmberBark}`,
        borderRadius: 999,
        padding: "8px 20px",
        fontSize: size,
        fontWeight: 700,
        whiteSpace: "nowrap",
      }}
    >
      🏆 #{ranking.rank} {periodText(ranking.period)}
    </span>
  );
}

function StatCard({ label, subtitle, value, unit }: { label: string; subtitle: string; value: string; unit?: string }) {
  return (
    <div
      style={{
        background: kSageglass,
        border: `1.5px solid ${kLichen}`,
        borderRadius: 28,
        padding: "44px 56px",
        display: "flex",
        justifyContent: "space-between",
        alignItems: "center",
      }}
    >
      <div>
        <div style={{ fontSize: 30, fontWeight: 600 }}>{label}</div>
        <div style={{ fontSize: 22, color: kAmberBark }}>{subtitle}</div>
      </div>
      <div style={{ fontSize: 92, fontWeight: 800 }}>
        {value}
        {unit ? <span style={{ fontSize: 44 }}> {unit}</span> : null}
      </div>
    </div>
  );
}

export function StatsCard({ stats, ranking }: { stats: ShareStats; ranking: Ranking | null }) {
  const saved = timeSavedParts(secondsSaved(stats.totalWords));
  return (
    <div
      style={{
        width: kStatsCardSize,
        height: kStatsCardSize,
        boxSizing: "border-box",
        padding: 72,
        background: kPearl,
        color: kCharcoal,
        fontFamily: kFont,
        display: "flex",
        flexDirection: "column",
      }}
    >
      <div style={{ display: "flex", alignItems: "center", gap: 32, marginBottom: 72 }}>
        <h1 style={{ fontSize: 112, fontWeight: 800, margin: 0 }}>My stats</h1>
        {ranking ? <RankingPill ranking={ranking} size={26} /> : null}
      </div>
      <div style={{ display: "flex", flexDirection: "column", gap: 24 }}>
        <StatCard label="Total Words" subtitle="Across all clips" value={stats.totalWords.toLocaleString()} />
        <StatCard label="Speaking Rate" subtitle="Words per minute" value={String(Math.round(stats.wordsPerMinute))} unit="WPM" />
        <StatCard label="Time Saved" subtitle="Compared to typing" value={saved.value} unit={saved.unit || undefined} />
      </div>
      <div style={{ marginTop: 72, display: "flex", justifyContent: "space-between", alignItems: "center" }}>
        <div style={{ display: "flex", alignItems: "center", gap: 16 }}>
          <span style={{ width: 56, height: 56, borderRadius: "50%", background: kMarigold, display: "inline-block" }} />
          <span style={{ fontSize: 44, fontWeight: 800 }}>zarn</span>
        </div>
        <span style={{ fontSize: 28, fontWeight: 600, color: kAmberBark }}>{kWebAddress}</span>
      </div>
    </div>
  );
}

/** Where the image goes: a download by default. */
export type SaveImage = (dataUrl: string, fileName: string) => void;

export const downloadImage: SaveImage = (dataUrl, fileName) => {
  const a = document.createElement("a");
  a.href = dataUrl;
  a.download = fileName;
  a.click();
};

/** Renders the card off-screen, waits for the fonts and saves the PNG; answers the file name. */
export async function shareStatsImage(
  stats: ShareStats,
  ranking: Ranking | null,
  save: SaveImage = downloadImage,
  now: Date = new Date(),
): Promise<string> {
  const host = document.createElement("div");
  host.style.cssText = "position:fixed;left:-10000px;top:0;pointer-events:none";
  document.body.appendChild(host);
  const root = createRoot(host);
  try {
    flushSync(() => root.render(<StatsCard stats={stats} ranking={ranking} />));
    await document.fonts.ready;
    const card = host.firstElementChild as HTMLElement;
    const png = await toPng(card, { pixelRatio: kStatsPixelRatio, width: kStatsCardSize, height: kStatsCardSize, cacheBust: true });
    const name = statsFileName(now);
    save(png, name);
    return name;
  } finally {
    root.unmount();
    host.remove();
  }
}
