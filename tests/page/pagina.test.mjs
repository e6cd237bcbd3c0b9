// The page as served by the installer: its fixed texts, the calls it makes at load and while open,
// and the close link.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { abrirComApi, esperarAte, novaPagina, servirApi, usarNavegadorEInstalador } from './apoio.mjs';

const ambiente = usarNavegadorEInstalador();

describe('a página servida', () => {
  test('tem o título, a língua, os três passos e o rodapé com a versão do instalador', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    await abrirComApi(pagina, ambiente.instalador, { '/api/versoes': { instalador: '1.9', nova: '' } });
    assert.equal(await pagina.title(), 'Instalador das Plataformas em TV dos Quorvanos');
    assert.equal(await pagina.getAttribute('html', 'lang'), 'pt-BR');
    assert.deepEqual(await pagina.locator('h1, h2:visible').allTextContents(), [
      'Instalador das Plataformas em TV dos Quorvanos', '1. O que instalar', '2. Procurar as TVs', '3. Instalar',
    ]);
    assert.equal(await pagina.locator('#tvs').textContent(), 'Nenhuma TV ainda. Clique em Procurar TVs.');
    assert.equal(await pagina.getByPlaceholder('192.168.0.20').count(), 1);
    const opcoes = await pagina.locator('#tipo option').evaluateAll(os => os.map(o => [o.value, o.textContent]));
    assert.deepEqual(opcoes, [
      ['android', 'Android / Google TV / Fire TV'], ['lg', 'LG'], ['roku', 'Roku (AOC, TCL...)'], ['whale', 'EFL / Whale OS'],
    ]);
    // The version in the footer comes from the installer's substitution in the page it serves.
    assert.equal(await pagina.locator('footer').innerText(), 'Instalador 1.9 · Bravelume · Fechar o instalador');
    assert.equal(await pagina.locator('footer b').textContent(), '1.9');
    await pagina.fecharTudo();
  });

  test('mostra "Buscando a lista no portal..." até o catálogo chegar', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    let soltar;
    const preso = new Promise(resolve => { soltar = resolve; });
    await servirApi(pagina, { '/api/apps': async () => { await preso; return { apps: [] }; }, '/api/versoes': { instalador: '1.9', nova: '' } });
    await pagina.goto(ambiente.instalador.endereco);
    assert.equal(await pagina.locator('#apps').textContent(), 'Buscando a lista no portal...');
    soltar();
    await pagina.getByText('Nenhum app de TV publicado no portal.').waitFor();
    await pagina.fecharTudo();
  });

  test('cada chamada leva X-Qrv e Content-Type; o "estou vivo" sai a cada 20 segundos com corpo vazio', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    await pagina.clock.install();
    const vivos = await servirApi(pagina, { '/api/vivo': {} });
    const carga = await abrirComApi(pagina, ambiente.instalador);
    await pagina.clock.runFor(19000);
    assert.equal(vivos.length, 0);
    await pagina.clock.runFor(21000);
    await esperarAte(() => vivos.length === 2, 'dois "estou vivo" em 40 segundos');
    for (const p of vivos) {
      assert.equal(p.metodo, 'POST');
      assert.equal(p.corpo, '{}');
    }
    for (const p of [...carga, ...vivos]) {
      assert.equal(p.cabecalhos['x-qrv'], '1', p.rota);
      assert.equal(p.cabecalhos['content-type'], 'application/json', p.rota);
    }
    await pagina.fecharTudo();
  });

  test('as chamadas vão para o prefixo secreto da própria página', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    const pedidos = await abrirComApi(pagina, ambiente.instalador);
    const prefixo = new URL(ambiente.instalador.endereco).pathname;
    assert.deepEqual(pedidos.map(p => new URL(p.url).pathname).sort(), [prefixo + 'api/apps', prefixo + 'api/versoes']);
    assert.deepEqual(pedidos.map(p => p.metodo), ['GET', 'GET']);
    await pagina.fecharTudo();
  });

  test('dentro da janela própria de um programa (window.chrome.webview) o link de fechar some', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    await pagina.addInitScript(() => { window.chrome = { ...(window.chrome || {}), webview: {} }; });
    await abrirComApi(pagina, ambiente.instalador);
    assert.equal(await pagina.locator('footer').innerText(), 'Instalador 1.9 · App da TV: Android 3.2.1 · LG 3.2 · Roku 3.2 (Roku) · Bravelume');
    assert.equal(await pagina.getByRole('link', { name: 'Fechar o instalador' }).count(), 0);
    await pagina.fecharTudo();
  });
});
