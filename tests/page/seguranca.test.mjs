// Outside text (catalogue, televisions, versions, task lines) shows as typed and never runs; the
// page loads nothing but its own API and the icons the catalogue names.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { describe, test } from 'node:test';
import { CATALOGO, VERSOES, abrirComApi, app, cartaoDaTV, estado, novaPagina, procurarTVs, servirApi,
  tarefaFalsa, tv, usarNavegadorEInstalador } from './apoio.mjs';
import { caminhoDaPagina, digestoDoScript, digestoNaPolitica } from './politica.mjs';

const ambiente = usarNavegadorEInstalador();

// Each one sets window.__xss if it ever runs.
const IMG = '<img src=x onerror=window.__xss=1>';
const SCRIPT = '"><script>window.__xss=2</script>';
const SVG = "'><svg onload=window.__xss=3>";
const FORA = 'http://127.0.0.9/vazou';

// Records what tried to run against the page's policy and every request the page made.
async function vigiar(pagina) {
  await pagina.addInitScript(() => {
    window.__violacoes = [];
    document.addEventListener('securitypolicyviolation', e => window.__violacoes.push(e.violatedDirective + ' ' + e.blockedURI));
  });
  const pedidos = [];
  pagina.on('request', pedido => pedidos.push(pedido.url()));
  return pedidos;
}

describe('texto de fora', () => {
  test('nomes, resumos, ícones, cores, versões, TVs e linhas de tarefa com marcação aparecem como digitados e nada roda', async () => {
    const catalogo = { apps: [
      app(`a"><img src=x onerror=window.__xss=4>`, { nome: IMG, resumo: SCRIPT, versao: SVG, cor: `red;background-image:url(${FORA})`,
        icone: 'x" onerror="window.__xss=5' }),
      app('tv', { nome: SCRIPT, resumo: IMG, cor: '#123" onclick="window.__xss=6', lg: true }),
    ] };
    const tvs = [
      tv('10.0.0.1', 'android', { nome: IMG, marca: SCRIPT, modelo: SVG }),
      tv(`10.0.0.2"><img src=x onerror=window.__xss=7>`, 'lg', { nome: SCRIPT, marca: '', modelo: IMG }),
      tv('10.0.0.3', 'constructor', { nome: 'Tipo estranho' }),
    ];
    const pagina = await novaPagina(ambiente.navegador);
    const pedidos = await vigiar(pagina);
    const tarefa = await tarefaFalsa(pagina, '/api/instalar', [estado([IMG, SCRIPT, 'Não deu: ' + SVG], { fim: true, ok: false })]);
    await abrirComApi(pagina, ambiente.instalador, {
      '/api/apps': catalogo,
      '/api/versoes': { ...VERSOES, android: IMG, lg: SCRIPT, roku: SVG },
      '/api/procurar': { tvs },
    });
    await procurarTVs(pagina);
    const cartao = cartaoDaTV(pagina, IMG);
    await cartao.getByRole('button', { name: 'Instalar' }).click();
    await cartao.getByRole('button', { name: 'Tentar de novo' }).waitFor();

    const ladrilhos = await pagina.locator('#apps .app').evaluateAll(ls => ls.map(l => [l.querySelector('b').textContent,
      ...[...l.querySelectorAll('.texto > span')].map(s => s.textContent)]));
    assert.deepEqual(ladrilhos, [[IMG, `versão ${SVG} · Android`, SCRIPT], [SCRIPT, 'Android, LG e Roku', IMG]]);
    assert.equal(await pagina.locator('footer').innerText(),
      `Instalador 1.9 · App da TV: Android ${IMG} · LG ${SCRIPT} · Roku ${SVG} · Bravelume · Fechar o instalador`);
    const cartoes = await pagina.locator('#tvs .tv .topo').evaluateAll(ts => ts.map(t => [t.querySelector('b').textContent,
      t.querySelector('.apagado').textContent]));
    assert.deepEqual(cartoes, [
      [IMG, `${SCRIPT} · ${SVG} · 10.0.0.1`],
      [SCRIPT, `LG · ${IMG} · 10.0.0.2"><img src=x onerror=window.__xss=7>`],
      ['Tipo estranho', '10.0.0.3'],
    ]);
    assert.deepEqual(await cartao.locator('.registro p').allTextContents(), [IMG, SCRIPT, 'Não deu: ' + SVG]);

    // The catalogue's key comes back untouched in the install request.
    assert.deepEqual(tarefa.corpos()[0].Apps, [catalogo.apps[0].chave, 'tv']);
    // A colour that is not one CSS colour is dropped whole: the default stays and nothing is loaded.
    const icones = await pagina.locator('#apps .icone').evaluateAll(is => is.map(i => [getComputedStyle(i).backgroundColor,
      getComputedStyle(i).backgroundImage, i.getAttribute('style')]));
    assert.deepEqual(icones.map(i => i.slice(0, 2)), [['rgb(79, 70, 229)', 'none'], ['rgb(79, 70, 229)', 'none']]);
    assert.ok(!pedidos.some(u => u.startsWith(FORA)), 'nada foi pedido ao endereço escondido na cor');

    assert.equal(await pagina.evaluate(() => window.__xss), undefined);
    assert.deepEqual(await pagina.evaluate(() => window.__violacoes), [], 'nenhum script tentou rodar');
    assert.equal(await pagina.locator('script').count(), 1);
    assert.equal(await pagina.locator('img[src="x"], svg[onload], [onerror], [onclick]').count(), 0);
    await pagina.fecharTudo();
  });

  test('a política de segurança da página admite só o próprio script dela', async () => {
    const html = await readFile(caminhoDaPagina, 'utf8');
    assert.equal(digestoNaPolitica(html), digestoDoScript(html),
      'o script mudou: rode "node tests/page/politica.mjs --gravar" para atualizar o resumo na página');
  });

  test('o instalador serve a página deste repositório, com a versão no lugar de __VERSAO__', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    const resposta = await pagina.request.get(ambiente.instalador.endereco);
    assert.equal(resposta.status(), 200);
    assert.equal(resposta.headers()['content-type'], 'text/html; charset=utf-8');
    const html = await readFile(caminhoDaPagina, 'utf8');
    assert.equal(await resposta.text(), html.replaceAll('__VERSAO__', '1.9'), 'a página embutida difere do arquivo: recompile');
    await pagina.fecharTudo();
  });
});

describe('o que a página carrega', () => {
  test('só a própria página, a API dela e os ícones que o catálogo nomeia', async () => {
    const icones = ['http://127.0.0.5:8080/icones/tv.svg', 'http://127.0.0.6/i/pequenos.png'];
    const catalogo = { apps: CATALOGO.apps.map((a, i) => ({ ...a, icone: icones[i] ?? '' })) };
    const pagina = await novaPagina(ambiente.navegador);
    const pedidos = await vigiar(pagina);
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48"><rect width="48" height="48" fill="#fff"/></svg>';
    for (const icone of icones) await pagina.route(icone, r => r.fulfill({ contentType: 'image/svg+xml', body: svg }));
    await servirApi(pagina, { '/api/procurar': { tvs: [] } });
    await abrirComApi(pagina, ambiente.instalador, { '/api/apps': catalogo });
    await procurarTVs(pagina);
    await pagina.waitForFunction(() => [...document.images].every(i => i.complete));
    const prefixo = ambiente.instalador.endereco;
    const deFora = pedidos.filter(u => u !== prefixo && !u.startsWith(prefixo + 'api/'));
    assert.deepEqual(deFora.sort(), [...icones].sort());
    assert.deepEqual(await pagina.evaluate(() => window.__violacoes), []);
    assert.equal(await pagina.evaluate(() => document.fonts.size), 0, 'nenhuma fonte é carregada');
    await pagina.fecharTudo();
  });
});
