// Step 2 and the drawing of step 3: the search, adding a television by hand, and one card per
// television with its badge, details, hints and fields.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { TVS, abrirComApi, app, cartaoDaTV, novaPagina, procurarTVs, respostaPresa, tv, usarNavegadorEInstalador } from './apoio.mjs';

const ambiente = usarNavegadorEInstalador();

// What each card shows, read from the page.
async function cartoes(pagina) {
  return pagina.locator('#tvs .tv').evaluateAll(cs => cs.map(c => ({
    sigla: c.querySelector('.sigla').textContent,
    nome: c.querySelector('.topo b').textContent,
    selo: c.querySelector('.selo').textContent,
    cor: c.querySelector('.selo').classList[1],
    detalhes: c.querySelector('.topo .apagado').textContent,
    dicas: [...c.querySelectorAll('details:not(.historico) > summary')].map(s => s.textContent),
    campos: [...c.querySelectorAll('input')].map(i => i.placeholder),
    botao: c.querySelector('button.instalar')?.textContent ?? null,
  })));
}

const ESPERADOS = [
  { sigla: 'R', nome: 'Sala', selo: 'modo desenvolvedor ligado', cor: 'verde', detalhes: 'TCL · 43S5200 · 192.168.0.20',
    dicas: ['Como preparar a Roku (AOC Roku TV e outras)'], campos: ['Senha da TV'], botao: 'Instalar' },
  { sigla: 'LG', nome: 'LG webOS TV', selo: 'pronta para instalar', cor: 'verde', detalhes: 'LG Electronics · 43UN7300 · 192.168.0.21',
    dicas: ['Como preparar a LG'], campos: ['Senha da TV'], botao: 'Instalar' },
  { sigla: 'A', nome: 'Sony Bravia', selo: 'falta ligar a depuração', cor: 'ambar', detalhes: 'Sony · KD-55X80J · 192.168.0.22',
    dicas: ['Como ligar a depuração na TV', 'Onde vejo a porta e o código (Google TV nova, TCL e outras)'], campos: ['Porta', 'Código'],
    botao: 'Instalar' },
  { sigla: 'S', nome: 'Samsung TV', selo: 'abre pelo navegador', cor: 'vermelho', detalhes: 'Samsung · UN50TU8000 · 192.168.0.23',
    dicas: [], campos: [], botao: null },
  { sigla: 'W', nome: 'EFL Whale', selo: 'abre pelo navegador', cor: 'vermelho', detalhes: 'EFL · W43 · 192.168.0.24',
    dicas: ['Como abrir na TV com Whale OS (EFL)'], campos: [], botao: null },
  // No make: the type's brand label takes its place; no model: left out.
  { sigla: 'A', nome: 'TV em 192.168.0.25', selo: 'pronta para instalar', cor: 'verde', detalhes: 'Android · 192.168.0.25',
    dicas: ['Como ligar a depuração na TV', 'Onde vejo a porta e o código (Google TV nova, TCL e outras)'], campos: ['Porta', 'Código'],
    botao: 'Instalar' },
];

describe('procurar TVs', () => {
  test('enquanto procura, o botão fica desligado com "Procurando..."; depois vira "Procurar de novo" e desenha um cartão por TV', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    const busca = respostaPresa({ tvs: TVS });
    const pedidos = await abrirComApi(pagina, ambiente.instalador, { '/api/procurar': busca.resposta });
    await pagina.getByRole('button', { name: 'Procurar TVs' }).click();
    const botao = pagina.locator('#procurar');
    await pagina.locator('#procurar .giro').waitFor();
    assert.equal(await botao.innerText(), 'Procurando...');
    assert.equal(await botao.isDisabled(), true);
    busca.soltar();
    await pagina.getByRole('button', { name: 'Procurar de novo' }).waitFor();
    assert.equal(await botao.isEnabled(), true);
    const busca1 = pedidos.filter(p => p.rota === '/api/procurar');
    assert.deepEqual(busca1.map(p => [p.metodo, p.corpo]), [['POST', '{}']]);
    const vistos = await cartoes(pagina);
    assert.equal(vistos.length, ESPERADOS.length);
    ESPERADOS.forEach((esperado, i) => assert.deepEqual(vistos[i], esperado, `cartão ${i} (${esperado.nome})`));
    await pagina.fecharTudo();
  });

  test('os selos de uma TV que ainda não está pronta', async () => {
    const casos = [
      { tv: tv('10.0.0.1', 'roku'), selo: 'falta ligar o modo desenvolvedor', cor: 'ambar' },
      { tv: tv('10.0.0.2', 'lg'), selo: 'falta ligar a depuração', cor: 'ambar' },
      { tv: tv('10.0.0.3', 'samsung', { pronta: true }), selo: 'abre pelo navegador', cor: 'vermelho' },
    ];
    const pagina = await novaPagina(ambiente.navegador);
    await abrirComApi(pagina, ambiente.instalador, { '/api/procurar': { tvs: casos.map(c => c.tv) } });
    await procurarTVs(pagina);
    const vistos = await cartoes(pagina);
    casos.forEach((caso, i) => assert.deepEqual([vistos[i].selo, vistos[i].cor], [caso.selo, caso.cor], caso.tv.tipo));
    await pagina.fecharTudo();
  });

  test('o que a TV vai recusar aparece no cartão antes do clique, e some quando a busca seguinte não o traz', async () => {
    const limitada = 'Esta Roku não aceita teclas pela rede: no controle, abra Configurações › Sistema › Configurações avançadas › ' +
      'Controle por apps móveis e deixe o acesso à rede no modo padrão ou permissivo. Ou faça a sequência no controle: ' +
      'Home 3x, ↑ 2x, → ← → ← →.';
    const vega = 'Esta Fire TV usa o Vega OS e só instala apps da loja da Amazon: o instalador não consegue pôr apps nela.';
    const talvez = 'Pode não ser uma TV LG: ela não se anunciou na rede e a porta do modo desenvolvedor (9922) está fechada.';
    const primeira = [
      tv('10.0.0.1', 'roku', { nome: 'Sala', aviso: limitada, portas: [8060] }),
      tv('10.0.0.2', 'vega', { nome: 'Fire TV Stick 4K Select', marca: 'Amazon Fire TV', modelo: 'AFTCA002', aviso: vega }),
      tv('10.0.0.3', 'lg', { aviso: talvez, portas: [3000] }),
    ];
    const segunda = [primeira[0], primeira[1], tv('10.0.0.3', 'lg', { nome: '[LG] webOS TV', portas: [3000, 3001] })];
    const pagina = await novaPagina(ambiente.navegador);
    let busca = 0;
    await abrirComApi(pagina, ambiente.instalador, { '/api/procurar': () => ({ tvs: ++busca === 1 ? primeira : segunda }) });
    const avisos = () => pagina.locator('#tvs .tv').evaluateAll(cs => cs.map(c => {
      const aviso = c.querySelector('.avisoDaTV');
      return aviso.hidden ? '' : aviso.textContent;
    }));
    await procurarTVs(pagina);
    assert.deepEqual(await avisos(), [limitada, vega, talvez]);
    const vistos = await cartoes(pagina);
    assert.deepEqual([vistos[1].sigla, vistos[1].selo, vistos[1].cor, vistos[1].botao, vistos[1].campos],
      ['F', 'só apps da loja da Amazon', 'vermelho', null, []], 'a Fire TV com Vega OS, como a Samsung e a Whale');
    assert.equal(vistos[0].botao, 'Instalar', 'a Roku limitada ainda instala, com a sequência no controle');
    await procurarTVs(pagina);
    assert.deepEqual(await avisos(), [limitada, vega, ''], 'o anúncio da LG a confirmou');
    await pagina.fecharTudo();
  });

  for (const [nome, resposta] of [['nula', { tvs: null }], ['vazia', { tvs: [] }], ['ausente', {}], ['sem nenhuma TV de verdade', { tvs: [null] }]]) {
    test(`uma lista ${nome} mostra que não achou nenhuma TV`, async () => {
      const pagina = await novaPagina(ambiente.navegador);
      await abrirComApi(pagina, ambiente.instalador, { '/api/procurar': resposta });
      await procurarTVs(pagina);
      assert.equal(await pagina.locator('#tvs').innerText(),
        'Não achei nenhuma TV. Confira se ela está ligada e na mesma rede, ou digite o IP acima.');
      await pagina.fecharTudo();
    });
  }

  test('uma busca que falha deixa a lista como estava e religa o botão', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    await abrirComApi(pagina, ambiente.instalador, { '/api/procurar': { status: 500, texto: 'erro' } });
    await procurarTVs(pagina);
    assert.equal(await pagina.locator('#tvs').innerText(), 'Nenhuma TV ainda. Clique em Procurar TVs.');
    assert.equal(await pagina.locator('#procurar').isEnabled(), true);
    await pagina.fecharTudo();
  });

  test('o aviso do macOS sobre a rede local aparece acima da lista e some na busca seguinte que não o traz', async () => {
    const aviso = 'o macOS precisa deixar o instalador usar a rede local: clique em Permitir no aviso, ou ligue Quorvanos na TV ' +
      'em Ajustes do Sistema > Privacidade e Segurança > Rede Local, e procure de novo';
    const pagina = await novaPagina(ambiente.navegador);
    let busca = 0;
    await abrirComApi(pagina, ambiente.instalador, { '/api/procurar': () => (++busca === 1 ? { tvs: null, aviso } : { tvs: [TVS[1]] }) });
    const linha = pagina.locator('#avisoDaRede');
    assert.equal(await linha.isVisible(), false);
    await procurarTVs(pagina);
    assert.equal(await linha.innerText(), 'O' + aviso.slice(1) + '.');
    assert.equal(await pagina.locator('#tvs .tv').count(), 0);
    await procurarTVs(pagina);
    assert.equal(await linha.isVisible(), false);
    assert.equal(await pagina.locator('#tvs .tv').count(), 1);
    await pagina.fecharTudo();
  });

  test('na busca aos poucos, o aviso do macOS vem na última linha e aparece acima da lista', async () => {
    const aviso = 'o macOS precisa deixar o instalador usar a rede local: clique em Permitir no aviso, ou ligue Quorvanos na TV ' +
      'em Ajustes do Sistema > Privacidade e Segurança > Rede Local, e procure de novo';
    const pagina = await novaPagina(ambiente.navegador);
    await abrirComApi(pagina, ambiente.instalador, {
      '/api/procurar-aos-poucos': { id: '0a1b2c3d1733000000000000010' },
      '/api/andamento': { linhas: [JSON.stringify({ tvs: null, aviso })], fim: true, ok: true },
    });
    await procurarTVs(pagina);
    assert.equal(await pagina.locator('#avisoDaRede').innerText(), 'O' + aviso.slice(1) + '.');
    assert.equal(await pagina.locator('#tvs .tv').count(), 0);
    await pagina.fecharTudo();
  });

  test('uma busca nova guarda o que o usuário fez: a TV incluída à mão, o que foi digitado, e atualiza as outras no lugar', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    let busca = 0;
    const roku = TVS[0];
    await abrirComApi(pagina, ambiente.instalador, {
      '/api/procurar': () => (++busca === 1 ? { tvs: [roku, TVS[1], TVS[2]] } : { tvs: [{ ...roku, nome: 'Sala nova', pronta: false }, TVS[1]] }),
    });
    await procurarTVs(pagina);
    await cartaoDaTV(pagina, 'LG webOS TV').getByPlaceholder('Senha da TV').fill('ABCDEF');
    await pagina.getByPlaceholder('192.168.0.20').fill('192.168.0.50');
    await pagina.getByRole('button', { name: 'Incluir' }).click();
    assert.equal(await pagina.locator('#tvs .tv').count(), 4);
    const sala = await pagina.locator('#tvs .tv').first().elementHandle();
    await procurarTVs(pagina);
    // The Sony set is gone from the search and nobody touched its card: it goes. The hand-added one stays.
    assert.deepEqual((await cartoes(pagina)).map(c => [c.nome, c.selo]), [
      ['Sala nova', 'falta ligar o modo desenvolvedor'], ['LG webOS TV', 'pronta para instalar'],
      ['TV em 192.168.0.50', 'falta ligar a depuração']]);
    assert.equal(await cartaoDaTV(pagina, 'LG webOS TV').getByPlaceholder('Senha da TV').inputValue(), 'ABCDEF');
    assert.equal(await sala.evaluate(c => c.isConnected), true, 'the card is refreshed in place, not drawn anew');
    await pagina.fecharTudo();
  });

  test('"Incluir" de um endereço que já está na lista leva a ele em vez de repetir o cartão', async () => {
    const pagina = await novaPagina(ambiente.navegador, { largura: 420, altura: 700 });
    await abrirComApi(pagina, ambiente.instalador, { '/api/procurar': { tvs: TVS } });
    await procurarTVs(pagina);
    await pagina.getByPlaceholder('192.168.0.20').fill(' 192.168.0.25 ');
    await pagina.getByPlaceholder('192.168.0.20').press('Enter');
    assert.equal(await pagina.locator('#tvs .tv[data-ip="192.168.0.25"]').count(), 1);
    assert.equal(await pagina.evaluate(() => document.activeElement.dataset.ip), '192.168.0.25');
    assert.equal(await cartaoDaTV(pagina, 'TV em 192.168.0.25').isVisible(), true);
    await pagina.fecharTudo();
  });

  test('na busca aos poucos, o cartão em que se digita não desce, não é redesenhado e guarda o que foi digitado', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    const linha = valor => JSON.stringify(valor);
    let andamento = { linhas: [linha({ tv: TVS[2] })], fim: false, ok: false };
    await abrirComApi(pagina, ambiente.instalador, {
      '/api/procurar-aos-poucos': { id: '0a1b2c3d1733000000000000009' },
      '/api/andamento': () => andamento,
    });
    await pagina.locator('#procurar').click();
    const sony = cartaoDaTV(pagina, 'Sony Bravia');
    await sony.getByPlaceholder('Porta').fill('37000');
    // A television whose address comes before the card in use, the card's own set seen again with
    // another state, and one that comes after.
    const depois = [linha({ tv: TVS[0] }), linha({ tv: { ...TVS[2], pronta: true } }), linha({ tv: TVS[5] })];
    andamento = { linhas: [...andamento.linhas, ...depois], fim: false, ok: false };
    await pagina.locator('#tvs .tv').nth(2).waitFor();
    const nomes = ['Sony Bravia', 'Sala', 'TV em 192.168.0.25'];
    assert.deepEqual((await cartoes(pagina)).map(c => c.nome), nomes);
    andamento = { linhas: [...andamento.linhas, linha({ tvs: [TVS[0], { ...TVS[2], pronta: true }, TVS[5]] })], fim: true, ok: true };
    await pagina.locator('#procurar:enabled', { hasText: 'Procurar de novo' }).waitFor();
    const fim = await cartoes(pagina);
    assert.deepEqual(fim.map(c => c.nome), nomes);
    assert.equal(fim[0].selo, 'falta ligar a depuração');
    assert.equal(await sony.getByPlaceholder('Porta').inputValue(), '37000');
    await pagina.fecharTudo();
  });
});

describe('incluir uma TV pelo IP', () => {
  const casos = [
    { digitado: '192.168.0.20', tipo: 'android', incluida: { sigla: 'A', nome: 'TV em 192.168.0.20', detalhes: 'Android · 192.168.0.20' } },
    { digitado: '  10.1.2.3 ', tipo: 'roku', incluida: { sigla: 'R', nome: 'TV em 10.1.2.3', detalhes: 'Roku · 10.1.2.3' } },
    { digitado: '192.168.0.31', tipo: 'lg', incluida: { sigla: 'LG', nome: 'TV em 192.168.0.31', detalhes: 'LG · 192.168.0.31' } },
    { digitado: '192.168.0.32', tipo: 'whale', incluida: { sigla: 'W', nome: 'TV em 192.168.0.32', detalhes: 'Whale OS · 192.168.0.32' } },
    // Only the shape is checked: the installer refuses this one when it is installed on.
    { digitado: '192.168.0.300', tipo: 'android', incluida: { sigla: 'A', nome: 'TV em 192.168.0.300', detalhes: 'Android · 192.168.0.300' } },
    { digitado: '192.168.0', tipo: 'android', incluida: null },
    { digitado: 'tv-da-sala.local', tipo: 'android', incluida: null },
    { digitado: '1.2.3.4.5', tipo: 'android', incluida: null },
    { digitado: '192.168.0.2a', tipo: 'android', incluida: null },
    { digitado: '192.168.0. 2', tipo: 'android', incluida: null },
    { digitado: '', tipo: 'android', incluida: null },
  ];
  test('quatro grupos de números separados por pontos entram como TV não pronta do tipo escolhido; o resto não entra', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    await abrirComApi(pagina, ambiente.instalador);
    let esperadas = 0;
    for (const caso of casos) {
      await pagina.getByPlaceholder('192.168.0.20').fill(caso.digitado);
      await pagina.getByLabel('Tipo da TV').selectOption(caso.tipo);
      await pagina.getByRole('button', { name: 'Incluir' }).click();
      if (caso.incluida) esperadas += 1;
      const vistos = await cartoes(pagina);
      assert.equal(vistos.length, esperadas, `"${caso.digitado}"`);
      if (caso.incluida) {
        const ultimo = vistos.at(-1);
        assert.deepEqual({ sigla: ultimo.sigla, nome: ultimo.nome, detalhes: ultimo.detalhes }, caso.incluida, `"${caso.digitado}"`);
        assert.match(ultimo.selo, /^falta ligar|^abre pelo navegador$/, `"${caso.digitado}" não está pronta`);
      }
    }
    await pagina.fecharTudo();
  });

  test('sem nenhuma TV, um endereço mal formado deixa a mensagem inicial', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    await abrirComApi(pagina, ambiente.instalador);
    await pagina.getByPlaceholder('192.168.0.20').fill('192.168.0');
    await pagina.getByRole('button', { name: 'Incluir' }).click();
    assert.equal(await pagina.locator('#tvs').innerText(), 'Nenhuma TV ainda. Clique em Procurar TVs.');
    await pagina.fecharTudo();
  });
});

describe('as dicas de cada tipo', () => {
  test('a Whale e a Samsung chamam cada app pelo nome do catálogo', async () => {
    const catalogo = { apps: [app('tv', { nome: 'Quorvanos TV <b>' }), app('pequenos', { nome: 'Quorvanos Pequenos' })] };
    for (const [apps, tv, pequenos] of [
      [catalogo, 'Quorvanos TV <b>', 'Quorvanos Pequenos'],
      // The built-in catalogue has only the main app: the other keeps its usual name.
      [{ apps: [app('tv', { nome: 'Quorvanos na TV' })], embutido: true }, 'Quorvanos na TV', 'Pequenos Quorvanos'],
    ]) {
      const pagina = await novaPagina(ambiente.navegador);
      await abrirComApi(pagina, ambiente.instalador, { '/api/apps': apps, '/api/procurar': { tvs: TVS } });
      await procurarTVs(pagina);
      const whale = await cartaoDaTV(pagina, 'EFL Whale').locator('details:not(.historico)').innerText();
      const samsung = await cartaoDaTV(pagina, 'Samsung TV').locator('p').innerText();
      for (const texto of [whale, samsung]) {
        assert.ok(texto.includes('/tv (para o ' + tv + ')'), texto);
        assert.ok(texto.includes('/pequenos/tv (para o ' + pequenos + ')'), texto);
      }
      assert.ok(whale.includes('Quando o ' + pequenos + ' estiver na loja Whale'), whale);
      await pagina.fecharTudo();
    }
  });

  test('a da Whale já vem aberta; as outras abrem ao clicar; a Samsung tem só um parágrafo', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    await abrirComApi(pagina, ambiente.instalador, { '/api/procurar': { tvs: TVS } });
    await procurarTVs(pagina);
    const abertas = await pagina.locator('#tvs details:not(.historico)').evaluateAll(ds => ds.map(d => d.open));
    assert.deepEqual(abertas, [false, false, false, false, true, false, false]);
    assert.match(await cartaoDaTV(pagina, 'Samsung TV').locator('p').innerText(), /^A Samsung só instala apps da própria loja\./);
    const parear = cartaoDaTV(pagina, 'Sony Bravia').getByText('Onde vejo a porta e o código (Google TV nova, TCL e outras)');
    await parear.click();
    const janela = cartaoDaTV(pagina, 'Sony Bravia').locator('.janela');
    assert.equal(await janela.isVisible(), true);
    assert.deepEqual(await janela.locator('mark').allInnerTexts(), ['482913', '37453']);
    assert.match(await janela.innerText(), /Parear com o dispositivo[\s\S]*Código de pareamento por Wi-Fi[\s\S]*← escreva no campo Código[\s\S]*Endereço IP e porta[\s\S]*← escreva no campo Porta[\s\S]*Cancelar/);
    await pagina.fecharTudo();
  });
});
