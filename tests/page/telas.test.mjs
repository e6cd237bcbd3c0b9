// The main states of the page, in light and dark and at 1280 and 800 pixels wide: they must fit
// without sideways scrolling and keep the scheme's colours; a screenshot of each is kept in saida/.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { TVS, abrirComApi, cartaoDaTV, estado, foto, novaPagina, procurarTVs, tarefaFalsa, usarNavegadorEInstalador } from './apoio.mjs';

const ambiente = usarNavegadorEInstalador();

const LINHAS = ['Conectando na TV 192.168.0.22...', 'A TV ainda não aceitou a depuração: confirme na tela da TV.'];

const ESTADOS = {
  async vazio(pagina) {
    await abrirComApi(pagina, ambiente.instalador);
  },
  async tvs(pagina) {
    await abrirComApi(pagina, ambiente.instalador, { '/api/procurar': { tvs: TVS } });
    await procurarTVs(pagina);
  },
  async instalando(pagina) {
    await tarefaFalsa(pagina, '/api/instalar', [estado(LINHAS.slice(0, 1)), estado(LINHAS)]);
    await abrirComApi(pagina, ambiente.instalador, { '/api/procurar': { tvs: TVS } });
    await procurarTVs(pagina);
    const cartao = cartaoDaTV(pagina, 'Sony Bravia');
    await cartao.getByRole('button', { name: 'Instalar' }).click();
    await cartao.getByText(LINHAS[1]).waitFor();
  },
  async falhou(pagina) {
    await tarefaFalsa(pagina, '/api/instalar', [estado([...LINHAS,
      'Não deu: a TV 192.168.0.22 não aceitou a conexão. Na Google TV nova, pareie com a porta e o código.'], { fim: true })]);
    await abrirComApi(pagina, ambiente.instalador, { '/api/procurar': { tvs: TVS } });
    await procurarTVs(pagina);
    const cartao = cartaoDaTV(pagina, 'Sony Bravia');
    await cartao.getByPlaceholder('Porta').fill('37453');
    await cartao.getByPlaceholder('Código').fill('482913');
    await cartao.locator('summary').first().click();
    await cartao.getByRole('button', { name: 'Instalar' }).click();
    await cartao.getByRole('button', { name: 'Tentar de novo' }).waitFor();
    assert.equal(await cartao.locator('details.parear').evaluate(d => d.open), true);
  },
};

const CORES = {
  light: { fundo: 'rgb(244, 246, 246)', cartao: 'rgb(255, 255, 255)', tinta: 'rgb(28, 36, 35)' },
  dark: { fundo: 'rgb(15, 20, 22)', cartao: 'rgb(23, 32, 34)', tinta: 'rgb(232, 239, 238)' },
};

async function medidas(pagina) {
  return pagina.evaluate(() => {
    const fora = [...document.querySelectorAll('button, input, select, summary, .app, .tv, .janela')]
      .filter(e => e.getClientRects().length)
      .filter(e => { const r = e.getBoundingClientRect(); return r.left < 0 || r.right > innerWidth; })
      .map(e => e.outerHTML.slice(0, 80));
    const coluna = document.querySelector('main').getBoundingClientRect();
    return {
      rolagemLateral: document.documentElement.scrollWidth > innerWidth,
      fora,
      coluna: { largura: coluna.width, esquerda: Math.round(coluna.left), direita: Math.round(innerWidth - coluna.right) },
      ladrilhos: [...document.querySelectorAll('.app')].map(a => a.getBoundingClientRect().width),
      cores: {
        fundo: getComputedStyle(document.body).backgroundColor,
        cartao: getComputedStyle(document.querySelector('.cartao:not([hidden])')).backgroundColor,
        tinta: getComputedStyle(document.body).color,
      },
    };
  });
}

describe('os estados principais em 1280 e 800 pixels, claro e escuro', () => {
  for (const [nome, preparar] of Object.entries(ESTADOS)) {
    test(nome, async () => {
      for (const largura of [1280, 800]) {
        for (const esquema of ['light', 'dark']) {
          const caso = `${nome}, ${largura} px, ${esquema}`;
          const pagina = await novaPagina(ambiente.navegador, { largura, esquema });
          await preparar(pagina);
          const m = await medidas(pagina);
          assert.equal(m.rolagemLateral, false, `${caso}: rolagem lateral`);
          assert.deepEqual(m.fora, [], `${caso}: elementos fora da tela`);
          assert.ok(m.coluna.largura <= 920, `${caso}: coluna com ${m.coluna.largura} px`);
          assert.ok(Math.abs(m.coluna.esquerda - m.coluna.direita) <= 1, `${caso}: coluna fora do centro`);
          assert.ok(m.ladrilhos.length > 0 && m.ladrilhos.every(l => l >= 360), `${caso}: ladrilhos ${m.ladrilhos}`);
          assert.deepEqual(m.cores, CORES[esquema], caso);
          await foto(pagina, `${nome}-${esquema}-${largura}`);
          await pagina.fecharTudo();
        }
      }
    });
  }
});

describe('acessibilidade', () => {
  test('todo campo, caixa, lista e botão tem um nome acessível', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    await ESTADOS.tvs(pagina);
    const cdp = await pagina.context().newCDPSession(pagina);
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const papeis = new Set(['textbox', 'combobox', 'checkbox', 'button', 'link', 'DisclosureTriangle']);
    const controles = nodes.filter(n => !n.ignored && papeis.has(n.role?.value));
    const semNome = controles.filter(n => !String(n.name?.value ?? '').trim()).map(n => n.role.value);
    // 3 apps, 8 buttons (with "Atualizar todas" and the ready Android set's "Parear com código"), 5 fields
    // (that set's port and code wait behind its button), the type list, the close link and 7 hint blocks.
    assert.equal(controles.length, 25, 'controles na árvore: ' + controles.map(n => n.role.value + ': ' + n.name?.value).join(' | '));
    assert.deepEqual(semNome, []);
    const nomes = new Set(controles.map(n => `${n.role.value}: ${n.name.value}`));
    for (const esperado of ['textbox: ou digite o IP:', 'combobox: Tipo da TV', 'textbox: Senha da TV', 'textbox: Porta', 'textbox: Código',
      'checkbox: Quorvanos na TV versão 3.2.1 · Android, LG e Roku O cardápio e as promoções da loja na TV.']) {
      assert.ok(nomes.has(esperado), `falta "${esperado}" em ${[...nomes].join(' | ')}`);
    }
    await pagina.fecharTudo();
  });
});
