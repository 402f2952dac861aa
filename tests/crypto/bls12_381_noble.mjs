// Independent BLS12-381 check with @noble/curves: the compressed G1 public
// key (48 bytes) of each secret scalar.
import { readFileSync } from 'node:fs';

const { bls12_381 } = await import(
  new URL('../support/node_modules/@noble/curves/bls12-381.js', import.meta.url));

// The job arrives on standard input.
const job = JSON.parse(readFileSync(0, 'utf8'));
const publicKeys = job.secrets.map((hex) =>
  bls12_381.longSignatures.getPublicKey(Uint8Array.from(Buffer.from(hex, 'hex'))).toHex(true));
process.stdout.write(JSON.stringify({ public_keys: publicKeys }));
