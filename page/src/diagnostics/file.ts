// The diagnostics file: its name and its download.

/** "nurv-worker-diagnostics-2025-01-02T03-04-05-678Z.json" for that moment in UTC. */
export function diagnosticsFileName(time: Date = new Date()): string {
  return `nurv-worker-diagnostics-${time.toISOString().replace(/[:.]/g, "-")}.json`;
}

/** Offers the text as a downloaded JSON file under the given name. */
export function downloadText(name: string, text: string, doc: Document = document): void {
  const url = URL.createObjectURL(new Blob([text], { type: "application/json" }));
  const link = doc.createElement("a");
  link.href = url;
  link.download = name;
  link.hidden = true;
  doc.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}
