// Independent CARv1 reading with @ipld/car: the roots and blocks of the file
// named in the job ({"path": ...}), CIDs as strings, block bytes as hex.
import { readFileSync } from 'node:fs';

const { CarReader } = await import(
  new URL('../support/node_modules/@ipld/car/src/reader.js', import.meta.url));

const job = JSON.parse(readFileSync(0, 'utf8'));
const reader = await CarReader.fromBytes(readFileSync(job.path));
const roots = (await reader.getRoots()).map((cid) => cid.toString());
const blocks = [];
for await (const { cid, bytes } of reader.blocks()) {
  blocks.push({ cid: cid.toString(), bytes: Buffer.from(bytes).toString('hex') });
}
process.stdout.write(JSON.stringify({ version: reader.version, roots, blocks }));
