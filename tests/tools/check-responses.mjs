// Checks the responses the server's tests recorded against its OpenAPI document: each one's
// status is one the operation lists, its Content-Type one that status has, and a JSON body
// valid against that schema. Usage: node check-responses.mjs OPENAPI.json RESPONSES.jsonl
import { readFileSync } from "node:fs";
import Ajv2020 from "ajv/dist/2020.js";
import addFormats from "ajv-formats";

const [documentPath, recordedPath] = process.argv.slice(2);
const document = JSON.parse(readFileSync(documentPath, "utf8"));
const recorded = readFileSync(recordedPath, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line));

const ajv = new Ajv2020({ strict: false, allErrors: true });
addFormats(ajv);
ajv.addSchema(document, "openapi");

const resolve = (object) => {
  while (object && object.$ref) {
    object = object.$ref.slice(2).split("/").map((part) => part.replaceAll("~1", "/").replaceAll("~0", "~"))
      .reduce((node, part) => node[part], document);
  }
  return object;
};
const pointer = (object) => object.$ref ? "openapi" + object.$ref : null;

const operations = Object.entries(document.paths).map(([template, item]) => ({
  pattern: new RegExp("^" + template.replace(/\{[^}]+\}/g, "[^/]+").replaceAll(".", "\\.") + "$"),
  item,
}));
const errorSchema = ajv.getSchema("openapi#/components/schemas/Error");

const problems = [];
for (const response of recorded) {
  const where = `${response.method} ${response.path} → ${response.status}`;
  const method = response.method === "HEAD" ? "get" : response.method.toLowerCase();
  const operation = operations.find((each) => each.pattern.test(response.path))?.item[method];
  const type = (response.content_type || "").split(";")[0].trim().toLowerCase();
  const body = response.body === null || response.body === undefined ? null : response.body;
  if (!operation) {
    // Nothing is there, or not for this method: an error, as every error is.
    if (![404, 405].includes(response.status) && response.status < 400)
      problems.push(`${where}: no operation answers it, yet it is no error`);
    else if (type !== "application/json" || body === null || !errorSchema(JSON.parse(body)))
      problems.push(`${where}: an error without an Error body`);
    continue;
  }
  const statuses = operation.responses;
  const declared = statuses[String(response.status)] ?? statuses[`${String(response.status)[0]}XX`] ?? statuses.default;
  if (!declared) {
    problems.push(`${where}: the status is not one the document lists`);
    continue;
  }
  const content = resolve(declared).content;
  if (!content) {
    if (body) problems.push(`${where}: a body where the document has none`);
    continue;
  }
  const media = content[type];
  if (!media) {
    problems.push(`${where}: Content-Type ${type} is not one of ${Object.keys(content).join(", ")}`);
    continue;
  }
  if (type !== "application/json" || body === null || response.method === "HEAD") continue;
  const validate = pointer(media.schema) ? ajv.getSchema(pointer(media.schema)) : ajv.compile(media.schema);
  let parsed;
  try {
    parsed = JSON.parse(body);
  } catch {
    problems.push(`${where}: the body is no JSON`);
    continue;
  }
  if (!validate(parsed))
    problems.push(`${where}: ${ajv.errorsText(validate.errors)} in ${body.slice(0, 300)}`);
}
console.log(`${recorded.length} responses checked against ${documentPath}`);
for (const problem of problems) console.log(problem);
process.exit(problems.length === 0 && recorded.length > 0 ? 0 : 1);
