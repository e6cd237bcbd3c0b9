// Progress that grows while the real installer downloads a package from a slow portal and sends
// it to a Roku that takes uploads slowly.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  abrirChromium, cartaoDaTV, iniciarInstalador, iniciarPortalFalso, iniciarTVsFalsas, novaPagina, procurarTVs, temFakes,
} from './apoio.mjs';

// Well past what the loopback socket buffers take in at once, so the slow reader sets the pace.
const TAMANHO = 32 * 1024 * 1024;

let navegador, portal, tvs, instalador, pasta;

before(async () => {
  if (!temFakes) return;
  pasta = await mkdtemp(join(tmpdir(), 'qrv-lento-'));
  const pacote = join(pasta, 'roku.zip');
  // Starts like a zip, so the download takes it for the package and the fake set installs it.
  await writeFile(pacote, Buffer.concat([Buffer.from('PK\x03\x04'), Buffer.alloc(TAMANHO - 4, 7)]));
  navegador = await abrirChromium();
  portal = await iniciarPortalFalso(['--lento', '/uploads/quorvanos-na-tv-roku.zip=' + pacote]);
  tvs = await iniciarTVsFalsas(['roku@127.0.0.211,pronta,sem-ssdp,envio-lento,nome=Roku lenta']);
  instalador = await iniciarInstalador({ portal: portal.base, rede: '127.0.0.208/29' });
});

after(async () => {
  await navegador?.close();
  await instalador?.parar();
  await tvs?.parar();
  await portal?.parar();
  if (pasta) await rm(pasta, { recursive: true, force: true });
});

// Waits until the card's bar, under the step that starts with `passo`, has moved past `depois`
// without being full; answers its value.
async function barraEntre(cartao, passo, depois) {
  const fim = Date.now() + 60000;
  for (;;) {
    const visto = await cartao.locator('.passo').evaluate(p => ({
      texto: p.hidden ? '' : p.querySelector('.textoDoPasso').textContent,
      valor: p.querySelector('progress').hidden ? -1 : p.querySelector('progress').value,
      maximo: p.querySelector('progress').max,
    }));
    if (visto.texto.startsWith(passo) && visto.valor > depois && visto.valor < visto.maximo) {
      // An upload's total is the whole form: the package and its few lines of part headers.
      assert.ok(visto.maximo >= TAMANHO && visto.maximo < TAMANHO + 4096, visto.texto + ': ' + visto.maximo);
      assert.match(visto.texto, / de 32 MB$/);
      return visto.valor;
    }
    if (Date.now() > fim) throw new Error(`a barra de "${passo}" não passou de ${depois}: ${JSON.stringify(visto)}`);
    await new Promise(r => setTimeout(r, 50));
  }
}

test('"Baixando" e "Mandando para a TV" mostram uma barra que cresce, e o fim é "Pronto!"', { skip: temFakes ? false : 'fakes não achados (QRV_FAKES)' }, async () => {
  const pagina = await novaPagina(navegador);
  await pagina.goto(instalador.endereco);
  await pagina.locator('#apps .app').first().waitFor({ timeout: 20000 });
  await procurarTVs(pagina);
  const cartao = cartaoDaTV(pagina, 'Roku lenta');
  await cartao.getByPlaceholder('Senha da TV').fill('1234');
  await cartao.getByRole('button', { name: 'Instalar' }).click();
  for (const passo of ['Baixando o app para Roku...', 'Mandando para a TV...']) {
    const primeiro = await barraEntre(cartao, passo, 0);
    await barraEntre(cartao, passo, primeiro);
  }
  await cartao.locator('button.instalar:enabled').waitFor({ timeout: 120000 });
  assert.equal((await cartao.locator('.registro p').allTextContents()).at(-1), 'Pronto!');
  assert.equal(await cartao.locator('.passo').isVisible(), false);
  await pagina.fecharTudo();
});
