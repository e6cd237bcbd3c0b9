// axe-core's rules over the page in the light and the dark scheme, before and after a search and
// after an install that worked and one that did not.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import { TVS, abrirComApi, cartaoDaTV, estado, novaPagina, procurarTVs, usarNavegadorEInstalador } from './apoio.mjs';

const ambiente = usarNavegadorEInstalador();
const axe = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The page's own policy admits only its script; axe comes in through the test's own channel.
async function violacoes(pagina) {
  await pagina.evaluate(axe);
  const resultado = await pagina.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return resultado.violations.map(v => v.id + ': ' + v.nodes.map(n => n.target.join(' ')).join(', '));
}

for (const esquema of ['light', 'dark']) {
  test(`nenhuma violação do axe no esquema ${esquema === 'light' ? 'claro' : 'escuro'}, antes e depois de uma busca e de instalações`, async () => {
    const pagina = await novaPagina(ambiente.navegador, { esquema });
    let fim = false;
    await abrirComApi(pagina, ambiente.instalador, {
      '/api/procurar': { tvs: TVS },
      '/api/instalar': pedido => ({ id: JSON.parse(pedido.postData()).Tipo }),
      '/api/andamento': pedido => {
        const id = new URL(pedido.url()).searchParams.get('id');
        if (!fim) return { ...estado(['Baixando o app para Roku...']), progresso: { feito: 3 << 20, total: 9 << 20, segundos: 2 } };
        return id === 'roku'
          ? estado(['Quorvanos na TV: instalada a versão 3.2.1.', 'Pronto!'], { fim: true, ok: true })
          : estado(['Conectando...', 'Não deu: a TV não aceitou a conexão'], { fim: true, ok: false });
      },
    });
    assert.deepEqual(await violacoes(pagina), [], 'antes da busca');
    await procurarTVs(pagina);
    assert.deepEqual(await violacoes(pagina), [], 'depois da busca');
    await cartaoDaTV(pagina, 'Sala').getByRole('button', { name: 'Instalar' }).click();
    await cartaoDaTV(pagina, 'Sony Bravia').getByRole('button', { name: 'Instalar' }).click();
    await cartaoDaTV(pagina, 'Sala').locator('.passo progress').waitFor();
    assert.deepEqual(await violacoes(pagina), [], 'durante as instalações');
    fim = true;
    await cartaoDaTV(pagina, 'Sala').getByRole('button', { name: 'Instalar de novo' }).waitFor();
    await cartaoDaTV(pagina, 'Sony Bravia').getByRole('button', { name: 'Tentar de novo' }).waitFor();
    assert.deepEqual(await violacoes(pagina), [], 'depois das instalações');
    await pagina.fecharTudo();
  });
}
