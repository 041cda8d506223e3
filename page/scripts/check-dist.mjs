// Fails the build unless dist/ holds exactly the thirteen files the window shell serves:
// index.html, one script, one stylesheet and ten woff2 fonts.
import { readdirSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const distDir = fileURLToPath(new URL("../../dist", import.meta.url));
const hash = "[A-Za-z0-9_-]+";
const fonts = [
  ...["cyrillic-ext", "cyrillic", "greek-ext", "greek", "vietnamese", "latin-ext", "latin"].map(
    (subset) => `inter-${subset}`,
  ),
  ...["vietnamese", "latin-ext", "latin"].map((subset) => `space-grotesk-${subset}`),
];
const expected = [
  { label: "index.html", pattern: /^index\.html$/ },
  { label: "assets/index-<hash>.js", pattern: new RegExp(`^assets/index-${hash}\\.js$`) },
  { label: "assets/index-<hash>.css", pattern: new RegExp(`^assets/index-${hash}\\.css$`) },
  ...fonts.map((font) => ({
    label: `assets/${font}-wght-normal-<hash>.woff2`,
    pattern: new RegExp(`^assets/${font}-wght-normal-${hash}\\.woff2$`),
  })),
];

function listFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    return entry.isDirectory() ? listFiles(path) : [relative(distDir, path).split("\\").join("/")];
  });
}

let files;
try {
  files = listFiles(distDir).sort();
} catch (error) {
  console.error(`check-dist: cannot list ${distDir}: ${error.message}`);
  process.exit(1);
}

const problems = [];
const unmatched = new Set(files);
for (const { label, pattern } of expected) {
  const matches = files.filter((file) => pattern.test(file));
  if (matches.length !== 1) {
    problems.push(`expected exactly one ${label}, found ${matches.length}`);
  }
  for (const file of matches) unmatched.delete(file);
}
for (const file of unmatched) problems.push(`unexpected file ${file}`);

if (problems.length > 0) {
  console.error(`check-dist: ${distDir} is not the expected thirteen files:`);
  for (const problem of problems) console.error(`  - ${problem}`);
  process.exit(1);
}
console.log(`check-dist: ${files.length} files, as expected`);
