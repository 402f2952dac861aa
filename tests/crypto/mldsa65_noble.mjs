// Independent ML-DSA-65 check with @noble/post-quantum: the verifying key of
// each seed and the deterministic (rnd = 32 zero bytes) pure-mode signature
// of each message with the empty context.
import { readFileSync } from 'node:fs';

const { ml_dsa65 } = await import(
  new URL('../support/node_modules/@noble/post-quantum/ml-dsa.js', import.meta.url));

const fromHex = (h) => Uint8Array.from(Buffer.from(h, 'hex'));
const toHex = (b) => Buffer.from(b).toString('hex');

// The job arrives on standard input.
const job = JSON.parse(readFileSync(0, 'utf8'));
const cases = job.cases.map(({ seed, messages }) => {
  const { publicKey, secretKey } = ml_dsa65.keygen(fromHex(seed));
  return {
    public_key: toHex(publicKey),
    signatures: messages.map((m) => toHex(ml_dsa65.sign(fromHex(m), secretKey, { extraEntropy: false }))),
  };
});
process.stdout.write(JSON.stringify({ cases }));
