// Measures the page: bytes as served, and navigation start to the catalogue tiles drawn (the
// first animation frame after they enter the document), over 10 fresh loads. Prints figures only.
import http from 'node:http';
import { abrirChromium, iniciarInstalador, iniciarPortalFalso } from '../../tests/page/apoio.mjs';

const CARGAS = Number(process.argv[2] ?? 10);

function baixar(endereco) {
  return new Promise((resolve, reject) => {
    http.get(endereco, resposta => {
      const pedacos = [];
      resposta.on('data', p => pedacos.push(p));
      resposta.on('end', () => resolve(Buffer.concat(pedacos)));
    }).on('error', reject);
  });
}

// Notes when the first tile appears and the frame that draws it, counted from navigation start.
function marcarLadrilhos() {
  new MutationObserver((_, observador) => {
    if (!document.querySelector('#apps .app')) return;
    observador.disconnect();
    window.__ladrilhosNoDocumento = performance.now();
    requestAnimationFrame(() => { window.__ladrilhosDesenhados = performance.now(); });
  }).observe(document, { childList: true, subtree: true });
}

function mediana(valores) {
  const v = [...valores].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
}

const portal = await iniciarPortalFalso();
const instalador = await iniciarInstalador({ portal: portal.base });
const navegador = await abrirChromium();
try {
  const pagina = await baixar(instalador.endereco);
  console.log(`página servida: ${pagina.length} bytes (${(pagina.length / 1024).toFixed(1)} KiB)`);

  const tempos = [];
  const catalogo = [];
  for (let i = 0; i < CARGAS; i++) {
    const contexto = await navegador.newContext();
    const aba = await contexto.newPage();
    await aba.addInitScript(marcarLadrilhos);
    await aba.goto(instalador.endereco);
    await aba.waitForFunction(() => window.__ladrilhosDesenhados !== undefined, null, { timeout: 30000 });
    tempos.push(await aba.evaluate(() => window.__ladrilhosDesenhados));
    catalogo.push(await aba.evaluate(() => {
      const r = performance.getEntriesByType('resource').find(e => e.name.endsWith('/api/apps'));
      return r.responseEnd - r.startTime;
    }));
    await contexto.close();
  }
  const f = ms => ms.toFixed(1) + ' ms';
  console.log(`navegação até os ladrilhos desenhados, ${CARGAS} cargas: mediana ${f(mediana(tempos))}, ` +
    `mínimo ${f(Math.min(...tempos))}, máximo ${f(Math.max(...tempos))}`);
  console.log(`  dos quais o pedido do catálogo (instalador + portal falso): mediana ${f(mediana(catalogo))}`);
} finally {
  await navegador.close();
  await instalador.parar();
  await portal.parar();
}
