// Measures the search as the user sees it: from the click on "Procurar TVs" to the first card
// drawn, to the last card drawn, and to the search's end, with the cards coming as the installer
// finds them; and the same click to the list drawn with the single answer of /api/procurar.
// The swept /24 is made to behave like a home network: every address but the fake televisions'
// drops its SYNs (the namespace's own firewall), so the sweep's probes wait out their 700 ms as
// they do on a real LAN. Prints figures only.
import { spawnSync } from 'node:child_process';
import { abrirChromium, iniciarInstalador, iniciarPortalFalso, iniciarTVsFalsas } from '../../tests/page/apoio.mjs';

const RODADAS = Number(process.argv[2] ?? 3);
const REDE = '127.0.3.0/24';
const TVS = ['roku@127.0.3.20,pronta', 'lg@127.0.3.61,pronta', 'android@127.0.3.130,pronta', 'samsung@127.0.3.201',
  'android@127.0.3.240,sem-ssdp'];

function firewall(acao, ...regra) {
  for (const programa of ['iptables', 'iptables-legacy']) {
    if (spawnSync(programa, [acao, 'OUTPUT', ...regra]).status === 0) return programa;
  }
  throw new Error('sem firewall no namespace: rode pelo bench/page/run.sh');
}

const regras = [...TVS.map(p => ['-d', p.split('@')[1].split(',')[0], '-j', 'ACCEPT']),
  ['-d', REDE, '-p', 'tcp', '--syn', '-j', 'DROP']];

// Marks, from the click, the first and the last time the set of cards grew, and the end.
function marcar() {
  window.__marcas = { cartoes: [] };
  new MutationObserver(() => {
    const n = document.querySelectorAll('#tvs .tv').length;
    const ultimo = window.__marcas.cartoes.at(-1);
    if (window.__clique !== undefined && n > (ultimo ? ultimo.n : 0)) {
      requestAnimationFrame(() => window.__marcas.cartoes.push({ n, t: performance.now() - window.__clique }));
    }
    const botao = document.querySelector('#procurar');
    if (window.__clique !== undefined && botao && !botao.disabled && window.__marcas.fim === undefined) {
      window.__marcas.fim = performance.now() - window.__clique;
    }
  }).observe(document, { childList: true, subtree: true, attributes: true });
}

function mediana(valores) {
  const v = [...valores].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
}

async function medir(navegador, endereco, unica) {
  const contexto = await navegador.newContext();
  const aba = await contexto.newPage();
  if (unica) {
    await aba.route(u => u.pathname.endsWith('/api/procurar-aos-poucos'),
      r => r.fulfill({ status: 404, contentType: 'text/plain; charset=utf-8', body: '404 page not found\n' }));
  }
  await aba.addInitScript(marcar);
  await aba.goto(endereco);
  await aba.locator('#apps .app').first().waitFor({ timeout: 30000 });
  await aba.evaluate(() => { window.__clique = performance.now(); document.querySelector('#procurar').click(); });
  await aba.waitForFunction(() => window.__marcas.fim !== undefined, null, { timeout: 60000 });
  await aba.waitForTimeout(100);
  const marcas = await aba.evaluate(() => window.__marcas);
  await contexto.close();
  return { primeiro: marcas.cartoes[0]?.t, ultimo: marcas.cartoes.at(-1)?.t, n: marcas.cartoes.at(-1)?.n, fim: marcas.fim };
}

// The rules change this namespace's firewall: never the machine's own.
if (process.env.QRV_ISOLADO_BENCH !== '1') throw new Error('rode pelo bench/page/run.sh, que isola a rede');
const programa = firewall('-A', ...regras.at(-1));
let portal, tvs, instalador, navegador;
try {
  for (const regra of regras.slice(0, -1)) {
    if (spawnSync(programa, ['-I', 'OUTPUT', ...regra]).status !== 0) throw new Error('regra recusada: ' + regra.join(' '));
  }
  portal = await iniciarPortalFalso();
  tvs = await iniciarTVsFalsas(TVS);
  instalador = await iniciarInstalador({ portal: portal.base, rede: REDE });
  navegador = await abrirChromium();
  const f = ms => (ms === undefined ? '—' : (ms / 1000).toFixed(2) + ' s');
  for (const [nome, unica] of [['aos poucos (tarefa)', false], ['resposta única', true]]) {
    const rodadas = [];
    for (let i = 0; i < RODADAS; i++) rodadas.push(await medir(navegador, instalador.endereco, unica));
    const de = chave => mediana(rodadas.map(r => r[chave]).filter(v => v !== undefined));
    console.log(`${nome}, ${RODADAS} buscas em ${REDE} (${TVS.length} TVs): primeiro cartão ${f(de('primeiro'))}, ` +
      `último cartão ${f(de('ultimo'))}, fim da busca ${f(de('fim'))}; cartões no fim: ${rodadas.map(r => r.n).join(', ')}`);
  }
} finally {
  await navegador?.close();
  await instalador?.parar();
  await tvs?.parar();
  await portal?.parar();
  for (const regra of regras) spawnSync(programa, ['-D', 'OUTPUT', ...regra]);
}
