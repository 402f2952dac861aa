// Independent ABI encoding of the ERC-7579 module calls with ethers: for
// each case, the call data of installModule / uninstallModule /
// isModuleInstalled(uint256, address, bytes).
import { readFileSync } from 'node:fs';

const { Interface } = await import(
  new URL('../support/node_modules/ethers/lib.esm/index.js', import.meta.url));

const abi = new Interface([
  'function installModule(uint256 moduleTypeId, address module, bytes initData)',
  'function uninstallModule(uint256 moduleTypeId, address module, bytes deInitData)',
  'function isModuleInstalled(uint256 moduleTypeId, address module, bytes additionalContext) view returns (bool)',
]);

// The job arrives on standard input: {"cases": [{function, type_id, module, data}]}.
const job = JSON.parse(readFileSync(0, 'utf8'));
const data = job.cases.map(({ function: name, type_id, module, data }) =>
  abi.encodeFunctionData(name, [BigInt(type_id), module.toLowerCase(), data]));
process.stdout.write(JSON.stringify({ data }));
