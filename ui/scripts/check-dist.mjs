// Fails unless the build output is exactly the embedded file set: the page, the
// main script, the stylesheet, the preview and self-test modules, and the one
// vendor logo image, all under /assets/ with content hashes.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";

const dist = process.argv[2] ?? "dist";
const files = [];
(function walk(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path);
    else files.push(relative(dist, path).split("\\").join("/"));
  }
})(dist);

const roles = [
  { role: "page", re: /^index\.html$/, required: true },
  { role: "main script", re: /^assets\/index-[\w-]{6,}\.js$/, required: true },
  { role: "stylesheet", re: /^assets\/[\w-]+-[\w-]{6,}\.css$/, required: true },
  { role: "preview module", re: /^assets\/preview-[\w-]{6,}\.js$/, required: true },
  { role: "self-test module", re: /^assets\/selftest-[\w-]{6,}\.js$/, required: true },
  { role: "vendor logo", re: /^assets\/meta-[\w-]{6,}\.svg$/, required: true },
];

const problems = [];
const found = new Map();
for (const file of files) {
  const matches = roles.filter((r) => r.re.test(file));
  if (matches.length !== 1) {
    problems.push(`unexpected file: ${file}`);
    continue;
  }
  const role = matches[0].role;
  if (found.has(role)) problems.push(`two files for the ${role}: ${found.get(role)} and ${file}`);
  found.set(role, file);
}
for (const r of roles) if (r.required && !found.has(r.role)) problems.push(`missing the ${r.role}`);

if (problems.length === 0) {
  const html = readFileSync(join(dist, "index.html"), "utf8");
  const main = readFileSync(join(dist, found.get("main script")), "utf8");
  const base = (f) => f.slice("assets/".length);
  if (!html.includes(`/${found.get("main script")}`)) problems.push("the page does not load the main script");
  if (!html.includes(`/${found.get("stylesheet")}`)) problems.push("the page does not load the stylesheet");
  if (/<script(?![^>]*\bsrc=)[^>]*>/i.test(html)) problems.push("the page has an inline script");
  if (!/<style nonce="[^"]+">/.test(html)) problems.push("the page's inline style lost its nonce placeholder");
  for (const role of ["preview module", "self-test module", "vendor logo"]) {
    if (!main.includes(base(found.get(role)))) problems.push(`the main script does not refer to the ${role}`);
  }
}

if (problems.length) {
  console.error(`build output check failed:\n  ${problems.join("\n  ")}`);
  process.exit(1);
}
console.log(`build output ok: ${files.sort().join(", ")}`);
