// The close link ends the real installer; this file starts one of its own.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { abrirChromium, abrirComApi, iniciarInstalador, novaPagina } from './apoio.mjs';

let navegador;

before(async () => {
  navegador = await abrirChromium();
});

after(async () => {
  await navegador?.close();
});

test('"Fechar o instalador" encerra o instalador com status 0 e a aba diz "Pode fechar esta aba."', async () => {
  const instalador = await iniciarInstalador();
  try {
    const pagina = await novaPagina(navegador);
    await abrirComApi(pagina, instalador);
    await pagina.getByRole('link', { name: 'Fechar o instalador' }).click();
    await pagina.getByText('Pode fechar esta aba.').waitFor();
    assert.equal(await pagina.locator('body').innerText(), 'Pode fechar esta aba.');
    assert.equal(await pagina.locator('main p').count(), 1);
    // The link is not followed: the address stays the page's own.
    assert.equal(pagina.url(), instalador.endereco);
    const fim = await Promise.race([instalador.saiu, new Promise(r => setTimeout(() => r('ainda rodando'), 10000))]);
    assert.deepEqual(fim, { codigo: 0, sinal: null }, instalador.erros());
    await pagina.fecharTudo();
  } finally {
    await instalador.parar();
  }
});
