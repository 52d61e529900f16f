// A client of the server as a platform team would write it: the SDK generated from the
// server's own OpenAPI document, called as it is typed, with no cast and no serialiser of
// ours. Usage: node convert.js BASE_URL DECK CALLBACK_URL OUTPUT_FOLDER; prints what it got as
// one JSON object.
import { readFileSync, writeFileSync } from "node:fs";
import { client } from "./generated/client.gen.js";
import { job, pictures, picturesRaw } from "./generated/sdk.gen.js";
import type { Job, PicturesResponse } from "./generated/types.gen.js";

const [base, deckPath, callback, output] = process.argv.slice(2);
if (!base || !deckPath || !callback || !output)
  throw new Error("usage: node convert.js BASE_URL DECK CALLBACK_URL OUTPUT_FOLDER");
client.setConfig({ baseUrl: base });
const deck = new Blob([readFileSync(deckPath)]);

// The ZIP kept, for the test to open; its size said.
async function kept(answer: PicturesResponse | undefined, name: string): Promise<number> {
  if (!(answer instanceof Blob)) throw new Error(`${name}: no ZIP but ${JSON.stringify(answer)}`);
  const bytes = new Uint8Array(await answer.arrayBuffer());
  writeFileSync(`${output}/${name}.zip`, bytes);
  return bytes.length;
}

async function main(): Promise<void> {
  const form = await pictures({ body: { deck, size: "640x360", prefix: "form-" } });
  const raw = await picturesRaw({ body: deck, query: { filename: "talk.odp", width: 320 } });
  const refused = await pictures({ body: { deck, size: "big" } });
  const taken = await pictures({ body: { deck, callback } });
  // A 202's answer is its job: everything else of this operation is a ZIP, a video or a stream.
  const started: Job | undefined = taken.data instanceof Blob ? undefined : taken.data;
  const known = started ? await job({ path: { id: started.id } }) : undefined;

  console.log(JSON.stringify({
    form: { status: form.response.status, bytes: await kept(form.data, "form") },
    raw: { status: raw.response.status, bytes: await kept(raw.data, "raw") },
    refused: { status: refused.response.status, kind: refused.error?.kind, error: refused.error?.error },
    taken: { status: taken.response.status, id: started?.id, state: started?.state },
    job: { status: known?.response.status, id: known?.data?.id, deck: known?.data?.deck },
  }));
}

main().catch((error: unknown) => {
  console.error(error);
  process.exit(1);
});
