// The page against the real installer with nothing routed by the test: the catalogue and versions
// from the fake portal, and a search that finds the fake televisions on 127.0.0.x through the
// sweep and SSDP.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  abrirChromium, iniciarInstalador, iniciarPortalFalso, iniciarTVsFalsas, novaPagina, procurarTVs, estado, tarefaFalsa, temFakes,
} from './apoio.mjs';

const IMG = '<img src=x onerror=window.__xss=1>';
const SCRIPT = '"><script>window.__xss=2</script>';

describe('com o portal falso e as TVs falsas', { skip: temFakes ? false : 'fake-portal e fake-tvs não achados (QRV_FAKE_PORTAL, QRV_FAKE_TVS ou QRV_FAKES)' }, () => {
  let navegador;
  let portal;
  let tvs;
  let instalador;

  before(async () => {
    navegador = await abrirChromium();
    portal = await iniciarPortalFalso();
    tvs = await iniciarTVsFalsas([
      'roku@127.0.0.20,pronta',
      `lg@127.0.0.21,pronta,nome=${IMG}`,
      `android@127.0.0.22,nome=${SCRIPT}`,
      'samsung@127.0.0.23',
      'roteador@127.0.0.24',
    ]);
    instalador = await iniciarInstalador({ portal: portal.base, rede: '127.0.0.16/28' });
  });

  after(async () => {
    await navegador?.close();
    await instalador?.parar();
    await tvs?.parar();
    await portal?.parar();
  });

  test('os ladrilhos vêm do catálogo do portal, com os ícones dele, e o rodapé mostra as versões publicadas', async () => {
    const pagina = await novaPagina(navegador);
    await pagina.goto(instalador.endereco);
    await pagina.locator('#apps .app').first().waitFor({ timeout: 20000 });
    const ladrilhos = await pagina.locator('#apps .app').evaluateAll(ls => ls.map(l => [l.querySelector('input').value,
      l.querySelector('b').textContent, l.querySelector('.texto > span').textContent]));
    assert.deepEqual(ladrilhos, [
      ['tv', 'Quorvanos na TV', 'versão 3.2.1 · Android, LG e Roku'],
      ['pequenos', 'Quorvanos Pequenos', 'versão 1.4.0 · Android'],
      ['fila', 'Quorvanos Fila', 'versão 2.0.3 · Android e LG'],
    ]);
    await pagina.waitForFunction(() => [...document.images].every(i => i.complete));
    const icones = await pagina.locator('#apps .icone img').evaluateAll(is => is.map(i => [i.src, i.naturalWidth > 0]));
    assert.deepEqual(icones, ['tv', 'pequenos', 'fila'].map(chave => [`${portal.base}/icones/${chave}.svg`, true]));
    await pagina.locator('footer', { hasText: 'App da TV' }).waitFor({ timeout: 40000 });
    assert.equal(await pagina.locator('footer').innerText(),
      'Instalador 1.9 · App da TV: Android 3.2.1 · LG 3.2 · Roku 3.2 (Roku) · Bravelume · Fechar o instalador');
    assert.equal(await pagina.locator('#atualizacao').isVisible(), false);
    await pagina.fecharTudo();
  });

  test('"Procurar TVs" acha as TVs falsas em ordem de endereço, com nomes vindos do SSDP como digitados; a seguinte guarda a incluída à mão', async () => {
    const pagina = await novaPagina(navegador);
    await pagina.goto(instalador.endereco);
    await pagina.locator('#procurar').click();
    await pagina.locator('#procurar:enabled', { hasText: 'Procurar de novo' }).waitFor({ timeout: 40000 });
    const cartoes = () => pagina.locator('#tvs .tv').evaluateAll(cs => cs.map(c => ({
      sigla: c.querySelector('.sigla').textContent,
      nome: c.querySelector('.topo b').textContent,
      selo: c.querySelector('.selo').textContent,
      ip: c.querySelector('.topo .apagado').textContent.split(' · ').at(-1),
    })));
    const achadas = await cartoes();
    assert.deepEqual(achadas.map(c => [c.ip, c.sigla, c.selo]), [
      ['127.0.0.20', 'R', 'modo desenvolvedor ligado'],
      ['127.0.0.21', 'LG', 'pronta para instalar'],
      ['127.0.0.22', 'A', 'falta ligar a depuração'],
      ['127.0.0.23', 'S', 'abre pelo navegador'],
    ]);
    assert.equal(achadas[1].nome, IMG);
    assert.equal(achadas[2].nome, SCRIPT);
    assert.equal(await pagina.evaluate(() => window.__xss), undefined);

    await pagina.getByPlaceholder('192.168.0.20').fill('127.0.0.30');
    await pagina.getByRole('button', { name: 'Incluir' }).click();
    assert.equal((await cartoes()).length, 5);
    await procurarTVs(pagina);
    assert.deepEqual((await cartoes()).map(c => c.ip), ['127.0.0.20', '127.0.0.21', '127.0.0.22', '127.0.0.23', '127.0.0.30']);
    await pagina.fecharTudo();
  });

  test('os cartões aparecem enquanto a busca ainda corre, e no fim são os da resposta única', async () => {
    const pagina = await novaPagina(navegador);
    await pagina.goto(instalador.endereco);
    await pagina.locator('#procurar').click();
    await pagina.locator('#tvs .tv').first().waitFor({ timeout: 20000 });
    assert.equal(await pagina.locator('#procurar').isDisabled(), true, 'the first card must come before the search ends');
    assert.match(await pagina.locator('#procurar').innerText(), /Procurando/);
    await pagina.locator('#procurar:enabled', { hasText: 'Procurar de novo' }).waitFor({ timeout: 40000 });
    const desenhados = await pagina.locator('#tvs .tv').evaluateAll(cs => cs.map(c => c.dataset.ip));
    const unica = await pagina.evaluate(async () => {
      const base = location.pathname.replace(/\/$/, '');
      const r = await fetch(base + '/api/procurar', { method: 'POST', headers: { 'X-Qrv': '1' }, body: '{}' });
      return (await r.json()).tvs.map(tv => tv.ip);
    });
    assert.deepEqual(desenhados, unica);
    await pagina.fecharTudo();
  });

  test('um instalador mais novo no portal abre o cartão de atualização com as versões certas', async () => {
    const novo = await iniciarPortalFalso(['--instalador', '11:2.0']);
    const outro = await iniciarInstalador({ portal: novo.base });
    try {
      const pagina = await novaPagina(navegador);
      // The self-update itself is answered here: the real one would replace this program.
      await tarefaFalsa(pagina, '/api/atualizar-se', [estado(['Não deu: teste'], { fim: true })]);
      await pagina.goto(outro.endereco);
      const registro = pagina.locator('#registroAtualizacao');
      await registro.getByText('Há uma versão nova do instalador: 2.0 (esta é a 1.9).').waitFor({ timeout: 40000 });
      await registro.getByText('Dá para seguir com esta versão mesmo.').waitFor();
      await pagina.fecharTudo();
    } finally {
      await outro.parar();
      await novo.parar();
    }
  });
});
