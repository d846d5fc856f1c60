// Byte counts as the page shows them: decimal steps (a count reaches 1000 before it changes unit) with binary
// divisions, so 1000 bytes already read as 0.98KB.

function twoDecimals(value: number): string {
  return String(Number(value.toFixed(2)));
}

export function formatSize(bytes: number | bigint): string {
  const count = Number(bytes);
  if (count < 1000) return `${twoDecimals(count)}B`;
  if (count < 1000 * 1024) return `${twoDecimals(count / 1024)}KB`;
  return `${twoDecimals(count / 1024 / 1024)}MB`;
}
