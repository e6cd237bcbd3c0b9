// Step 1 (the catalogue tiles), the versions footer and the installer's own update card.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { VERSOES, abrirComApi, app, estado, novaPagina, tarefaFalsa, usarNavegadorEInstalador } from './apoio.mjs';

const ambiente = usarNavegadorEInstalador();

const ICONE = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>');

async function ladrilhos(pagina) {
  return pagina.locator('#apps .app').evaluateAll(ls => ls.map(l => ({
    marcado: l.querySelector('input').checked,
    chave: l.querySelector('input').value,
    nome: l.querySelector('b').textContent,
    linhas: [...l.querySelectorAll('.texto > span')].map(s => s.textContent),
    fundo: getComputedStyle(l.querySelector('.icone')).backgroundColor,
    imagem: l.querySelector('.icone img')?.getAttribute('src') ?? null,
  })));
}

describe('os apps do catálogo', () => {
  test('um ladrilho marcado por app, na ordem recebida, com versão, plataformas, resumo, ícone e cor', async () => {
    const casos = [
      { app: app('tv', { nome: 'Quorvanos na TV', versao: '3.2.1', lg: true, resumo: 'Cardápio.', cor: '#1f6feb', icone: ICONE }),
        linhas: ['versão 3.2.1 · Android, LG e Roku', 'Cardápio.'], fundo: 'rgb(31, 111, 235)', imagem: ICONE },
      { app: app('tv', { nome: 'TV sem LG', versao: '3.0', lg: false }),
        linhas: ['versão 3.0 · Android e Roku', ''], fundo: 'rgb(79, 70, 229)', imagem: null },
      { app: app('fila', { nome: 'Quorvanos Fila', versao: '', lg: true, resumo: 'Senhas.', cor: 'rgb(14, 159, 110)' }),
        linhas: ['Android e LG', 'Senhas.'], fundo: 'rgb(14, 159, 110)', imagem: null },
      { app: app('pequenos', { nome: 'Quorvanos Pequenos', versao: '1.4.0', lg: false, cor: 'tomato', icone: ICONE }),
        // The kids' app becomes the Android set's device owner: the family reads it before, with the way back.
        linhas: ['versão 1.4.0 · Android', '', 'Numa TV Android, este app passa a ser o dono da TV: as crianças não conseguem ' +
          'fechar o app nem mexer nas configurações. Para desfazer, restaure a TV às configurações de fábrica.'],
        fundo: 'rgb(255, 99, 71)', imagem: ICONE },
    ];
    const pagina = await novaPagina(ambiente.navegador);
    await abrirComApi(pagina, ambiente.instalador, { '/api/apps': { apps: casos.map(c => c.app) } });
    const vistos = await ladrilhos(pagina);
    assert.equal(vistos.length, casos.length);
    casos.forEach((caso, i) => {
      assert.deepEqual(vistos[i], { marcado: true, chave: caso.app.chave, nome: caso.app.nome, linhas: caso.linhas, fundo: caso.fundo,
        imagem: caso.imagem }, `ladrilho ${i} (${caso.app.nome})`);
    });
    await pagina.fecharTudo();
  });

  test('o ladrilho inteiro marca e desmarca o app', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    await abrirComApi(pagina, ambiente.instalador);
    const caixa = pagina.getByRole('checkbox', { name: /Quorvanos Fila/ });
    await pagina.getByText('Chamada de senhas na TV.').click();
    assert.equal(await caixa.isChecked(), false);
    await pagina.locator('#apps .app').nth(2).locator('.icone').click();
    assert.equal(await caixa.isChecked(), true);
    await pagina.fecharTudo();
  });

  test('o catálogo embutido no instalador é avisado acima dos apps; o do portal, não', async () => {
    for (const [resposta, aviso] of [
      [{ apps: [app('tv', { nome: 'Quorvanos na TV' })], embutido: true },
        'Não consegui ler a lista de apps do portal: aqui está só o app que vem com o instalador.'],
      [{ apps: [app('tv', { nome: 'Quorvanos na TV' })] }, null],
    ]) {
      const pagina = await novaPagina(ambiente.navegador);
      await abrirComApi(pagina, ambiente.instalador, { '/api/apps': resposta });
      await pagina.locator('#apps .app').first().waitFor();
      const linha = pagina.locator('#avisoDoCatalogo');
      assert.equal(await linha.isVisible() ? await linha.innerText() : null, aviso);
      if (aviso) {
        // Above the tiles, in the same step.
        const [acima, ladrilhos] = await Promise.all([linha.boundingBox(), pagina.locator('#apps').boundingBox()]);
        assert.ok(acima.y + acima.height <= ladrilhos.y);
      }
      await pagina.fecharTudo();
    }
  });

  for (const [nome, resposta] of [['vazia', { apps: [] }], ['nula', { apps: null }], ['ausente', {}], ['sem nenhum app de verdade', { apps: [null, 3] }]]) {
    test(`uma lista ${nome} mostra "Nenhum app de TV publicado no portal."`, async () => {
      const pagina = await novaPagina(ambiente.navegador);
      await abrirComApi(pagina, ambiente.instalador, { '/api/apps': resposta });
      assert.equal(await pagina.locator('#apps').innerText(), 'Nenhum app de TV publicado no portal.');
      await pagina.fecharTudo();
    });
  }
});

describe('as versões no rodapé', () => {
  const casos = [
    { versoes: { instalador: '1.9', nova: '' }, rodape: 'Instalador 1.9 · Bravelume · Fechar o instalador' },
    { versoes: VERSOES, rodape: 'Instalador 1.9 · App da TV: Android 3.2.1 · LG 3.2 · Roku 3.2 (Roku) · Bravelume · Fechar o instalador' },
    // A Roku document with only a version gives an empty "roku": no Roku part.
    { versoes: { instalador: '1.9', nova: '', android: '3.2.1', roku: '' }, rodape: 'Instalador 1.9 · App da TV: Android 3.2.1 · Bravelume · Fechar o instalador' },
    { versoes: { instalador: '1.9', nova: '', lg: '3.2' }, rodape: 'Instalador 1.9 · App da TV: LG 3.2 · Bravelume · Fechar o instalador' },
  ];
  for (const [i, caso] of casos.entries()) {
    test(`caso ${i}: ${caso.rodape}`, async () => {
      const pagina = await novaPagina(ambiente.navegador);
      await abrirComApi(pagina, ambiente.instalador, { '/api/versoes': caso.versoes });
      await assertRodape(pagina, caso.rodape);
      await pagina.fecharTudo();
    });
  }
});

async function assertRodape(pagina, esperado) {
  // The versions answer may land after the tiles; wait for the footer to settle on the expected text.
  await pagina.locator('footer', { hasText: esperado.includes('App da TV') ? 'App da TV' : 'Instalador' }).waitFor();
  assert.equal(await pagina.locator('footer').innerText(), esperado);
}

describe('a atualização do próprio instalador', () => {
  test('com "nova" vazia o cartão fica escondido e nenhuma atualização começa', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    const tarefa = await tarefaFalsa(pagina, '/api/atualizar-se', [estado([], { fim: true, ok: true })]);
    await abrirComApi(pagina, ambiente.instalador, { '/api/versoes': { ...VERSOES, publicada: '1.9', nova: '' } });
    await pagina.locator('footer', { hasText: 'App da TV' }).waitFor();
    // The footer and the update start come from the same answer, one after the other.
    assert.equal(await pagina.getByRole('heading', { name: 'Atualizando o instalador' }).isVisible(), false);
    assert.equal(await pagina.locator('button:disabled').count(), 0);
    assert.equal(tarefa.corpos().length, 0);
    await pagina.fecharTudo();
  });

  const desfechos = [
    { nome: 'deu certo: os botões ficam desligados e a versão nova vai abrir',
      linhas: ['Baixando o instalador 2.0...', 'Instalador 2.0 no lugar. Abrindo...'], ok: true,
      fim: ['Baixando o instalador 2.0...', 'Instalador 2.0 no lugar. Abrindo...', 'Abrindo a versão nova...'], botoesDesligados: true },
    { nome: 'não deu: os botões voltam e dá para seguir',
      linhas: ['Baixando o instalador 2.0...', 'Não deu: o portal respondeu 404'], ok: false,
      fim: ['Baixando o instalador 2.0...', 'Não deu: o portal respondeu 404', 'Dá para seguir com esta versão mesmo.'], botoesDesligados: false },
  ];
  for (const caso of desfechos) {
    test(`com "nova" mais nova, ${caso.nome}`, async () => {
      const pagina = await novaPagina(ambiente.navegador);
      const tarefa = await tarefaFalsa(pagina, '/api/atualizar-se', [
        estado([caso.linhas[0]]),
        estado(caso.linhas, { fim: true, ok: caso.ok }),
      ]);
      await abrirComApi(pagina, ambiente.instalador, { '/api/versoes': { ...VERSOES, publicada: '2.0', nova: '2.0' } });
      const registro = pagina.locator('#registroAtualizacao');
      await pagina.getByRole('heading', { name: 'Atualizando o instalador' }).waitFor();
      assert.equal(await registro.innerText(), 'Há uma versão nova do instalador: 2.0 (esta é a 1.9).');
      const botoes = pagina.getByRole('button');
      for (const nome of ['Procurar TVs', 'Incluir']) assert.equal(await botoes.filter({ hasText: nome }).isDisabled(), true, nome);
      assert.deepEqual(tarefa.corpos(), [{}]);

      await pagina.locator('#registroAtualizacao p').filter({ hasText: caso.fim.at(-1) }).waitFor();
      assert.deepEqual(await registro.locator('p').allTextContents(), caso.fim);
      for (const nome of ['Procurar TVs', 'Incluir']) {
        assert.equal(await botoes.filter({ hasText: nome }).isDisabled(), caso.botoesDesligados, nome);
      }
      assert.equal(await registro.locator('.giro').count(), caso.ok ? 1 : 0);
      await pagina.fecharTudo();
    });
  }

  test('recusada por causa de instalações em curso, tenta de novo mais tarde', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    await pagina.clock.install();
    const recusa = 'Não deu: espere as instalações terminarem; o instalador se atualiza depois';
    const tarefa = await tarefaFalsa(pagina, '/api/atualizar-se', [
      estado([recusa], { fim: true }),
      estado(['Baixando o instalador 2.0...'], { fim: true, ok: true }),
    ]);
    await abrirComApi(pagina, ambiente.instalador, { '/api/versoes': { ...VERSOES, nova: '2.0' } });
    await pagina.clock.runFor(1500);
    await pagina.getByText(recusa).waitFor();
    // Meanwhile the page is usable, and nothing is asked again before the wait is over.
    assert.equal(await pagina.locator('button:disabled').count(), 0);
    assert.equal(tarefa.corpos().length, 1);
    await pagina.clock.runFor(21000);
    await pagina.getByText('Abrindo a versão nova...').waitFor();
    assert.equal(tarefa.corpos().length, 2);
    await pagina.fecharTudo();
  });

  test('se a atualização nem começa, os botões voltam', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    await abrirComApi(pagina, ambiente.instalador, {
      '/api/versoes': { ...VERSOES, nova: '2.0' },
      '/api/atualizar-se': { status: 404, texto: '404 page not found' },
    });
    await pagina.getByText('Dá para seguir com esta versão mesmo.').waitFor();
    assert.equal(await pagina.locator('button:disabled').count(), 0);
    await pagina.fecharTudo();
  });
});
