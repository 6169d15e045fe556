// How a microphone is named in the menus: its name, its position when the name is shared, and
// whether it is the recommended or the default device.

import type { AudioDevice } from "../bindings/types.generated";

const kRecommended = ["built-in", "internal", "macbook"];

export function isRecommendedDevice(name: string): boolean {
  const lower = name.toLowerCase();
  return kRecommended.some((w) => lower.includes(w));
}

export function deviceLabel(device: AudioDevice, devices: readonly AudioDevice[]): string {
  let label = device.name;
  if (devices.filter((d) => d.name === device.name).length > 1) label += `  ·  #${devices.indexOf(device) + 1}`;
  if (isRecommendedDevice(device.name)) label += " (Recommended)";
  else if (device.isDefault) label += " (Default)";
  return label;
}
