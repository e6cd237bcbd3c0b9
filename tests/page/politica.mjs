// The page admits only its own inline script, named by its SHA-256 in the page's security policy,
// so that markup slipped in through outside text cannot run. After editing the script, run
//   node tests/page/politica.mjs --gravar
// to write the new digest into the page.
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const caminhoDaPagina = fileURLToPath(new URL('../../shell/page/index.html', import.meta.url));

export function digestoDoScript(html) {
  const achado = html.match(/<script>([\s\S]*?)<\/script>/);
  if (!achado) throw new Error('a página não tem script embutido');
  return 'sha256-' + createHash('sha256').update(achado[1], 'utf8').digest('base64');
}

export function digestoNaPolitica(html) {
  const achado = html.match(/script-src '(sha256-[^']*)'/);
  return achado ? achado[1] : '';
}

if (process.argv[1] === fileURLToPath(import.meta.url) && process.argv[2] === '--gravar') {
  const html = readFileSync(caminhoDaPagina, 'utf8');
  const novo = html.replace(/script-src 'sha256-[^']*'/, `script-src '${digestoDoScript(html)}'`);
  writeFileSync(caminhoDaPagina, novo);
  console.log(digestoDoScript(novo));
}
