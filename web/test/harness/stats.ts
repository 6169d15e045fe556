// The statistics image made as the home page makes it; the test reads back what would be saved.
import { shareStatsImage } from "../../src/pages/home/share-stats";

async function makeImage(totalWords: number): Promise<{ name: string; width: number; height: number; type: string }> {
  let saved = { url: "", name: "" };
  await shareStatsImage({ totalWords, wordsPerMinute: 142 }, { rank: 3, period: "weekly" }, (url, name) => (saved = { url, name }));
  const image = new Image();
  image.src = saved.url;
  await image.decode();
  return { name: saved.name, width: image.naturalWidth, height: image.naturalHeight, type: saved.url.slice(0, 22) };
}

Object.assign(window, { __harness: { makeImage } });
document.getElementById("harness")!.dataset.ready = "1";
