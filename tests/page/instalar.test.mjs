// The "Instalar" button of a card: the checks before sending, the install request's body, the
// task followed into the card's log, and the pairing hint opened for Android.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  TVS, abrirComApi, cartaoDaTV, esperarAte, estado, novaPagina, procurarTVs, servirApi, tarefaFalsa, tv, usarNavegadorEInstalador } from './apoio.mjs';

const ambiente = usarNavegadorEInstalador();

async function comTVs(tvs, tarefa = [estado(['Pronto!'], { fim: true, ok: true })]) {
  const pagina = await novaPagina(ambiente.navegador);
  const falsa = await tarefaFalsa(pagina, '/api/instalar', tarefa);
  await abrirComApi(pagina, ambiente.instalador, { '/api/procurar': { tvs } });
  await procurarTVs(pagina);
  return { pagina, tarefa: falsa };
}

describe('antes de pedir a instalação', () => {
  for (const senha of ['', '   ']) {
    test(`uma LG com a senha "${senha}" leva o foco para a senha e não chama o instalador`, async () => {
      const { pagina, tarefa } = await comTVs([TVS[1]]);
      const cartao = cartaoDaTV(pagina, 'LG webOS TV');
      await cartao.getByPlaceholder('Senha da TV').fill(senha);
      await cartao.getByRole('button', { name: 'Instalar' }).click();
      assert.equal(await pagina.evaluate(() => document.activeElement.placeholder), 'Senha da TV');
      assert.equal(await cartao.locator('.registro').isVisible(), false);
      assert.equal(await cartao.getByRole('button', { name: 'Instalar' }).isEnabled(), true);
      assert.equal(tarefa.corpos().length, 0);
      await pagina.fecharTudo();
    });
  }

  test('sem nenhum app marcado, só avisa "Marque pelo menos um app em O que instalar."', async () => {
    const { pagina, tarefa } = await comTVs([TVS[5]]);
    for (const caixa of await pagina.getByRole('checkbox').all()) await caixa.uncheck();
    const cartao = cartaoDaTV(pagina, 'TV em 192.168.0.25');
    await cartao.getByRole('button', { name: 'Instalar' }).click();
    assert.equal(await cartao.locator('.registro').innerText(), 'Marque pelo menos um app em O que instalar.');
    const botao = cartao.locator('button.instalar');
    assert.equal(await botao.innerText(), 'Instalar');
    assert.equal(await botao.isEnabled(), true);
    assert.equal(tarefa.corpos().length, 0);
    await pagina.fecharTudo();
  });
});

describe('o pedido de instalação', () => {
  const casos = [
    { nome: 'Android: porta e código só com os dígitos, apps marcados na ordem da página',
      tv: tv('192.168.0.22', 'android', { nome: 'Sony' }), desmarcar: ['Quorvanos Pequenos'], campos: { Porta: '37 45', Código: '48a2b9 1' },
      corpo: { IP: '192.168.0.22', Tipo: 'android', Senha: '', Porta: '3745', Codigo: '48291', Apps: ['tv', 'fila'] } },
    { nome: 'Android sem pareamento: porta e código vazios',
      tv: tv('192.168.0.26', 'android', { nome: 'Fire' }), desmarcar: [], campos: {},
      corpo: { IP: '192.168.0.26', Tipo: 'android', Senha: '', Porta: '', Codigo: '', Apps: ['tv', 'pequenos', 'fila'] } },
    { nome: 'LG: a senha vai exatamente como digitada',
      tv: tv('192.168.0.21', 'lg', { nome: 'LG' }), desmarcar: ['Quorvanos na TV'], campos: { 'Senha da TV': ' AbC dE ' },
      corpo: { IP: '192.168.0.21', Tipo: 'lg', Senha: ' AbC dE ', Porta: '', Codigo: '', Apps: ['pequenos', 'fila'] } },
    { nome: 'Roku sem senha: vai com a senha vazia',
      tv: tv('192.168.0.20', 'roku', { nome: 'Roku' }), desmarcar: [], campos: {},
      corpo: { IP: '192.168.0.20', Tipo: 'roku', Senha: '', Porta: '', Codigo: '', Apps: ['tv', 'pequenos', 'fila'] } },
  ];
  for (const caso of casos) {
    test(caso.nome, async () => {
      const { pagina, tarefa } = await comTVs([caso.tv]);
      for (const nome of caso.desmarcar) await pagina.getByRole('checkbox', { name: new RegExp(nome) }).uncheck();
      const cartao = cartaoDaTV(pagina, caso.tv.nome);
      for (const [campo, valor] of Object.entries(caso.campos)) await cartao.getByPlaceholder(campo, { exact: true }).pressSequentially(valor);
      await cartao.getByRole('button', { name: 'Instalar' }).click();
      await cartao.getByRole('button', { name: 'Instalar de novo' }).waitFor();
      assert.deepEqual(tarefa.corpos(), [caso.corpo]);
      const pedido = tarefa.pedidos.find(p => p.rota === '/api/instalar');
      assert.equal(pedido.metodo, 'POST');
      assert.equal(pedido.cabecalhos['x-qrv'], '1');
      await pagina.fecharTudo();
    });
  }

  test('os campos de porta e código aceitam no máximo 5 e 8 caracteres', async () => {
    const { pagina, tarefa } = await comTVs([TVS[2]]);
    const cartao = cartaoDaTV(pagina, 'Sony Bravia');
    await cartao.getByPlaceholder('Porta').pressSequentially('1234567');
    await cartao.getByPlaceholder('Código').pressSequentially('1234567890');
    await cartao.getByRole('button', { name: 'Instalar' }).click();
    await cartao.getByRole('button', { name: 'Instalar de novo' }).waitFor();
    assert.deepEqual([tarefa.corpos()[0].Porta, tarefa.corpos()[0].Codigo], ['12345', '12345678']);
    await pagina.fecharTudo();
  });
});

describe('acompanhando a instalação', () => {
  test('enquanto roda: botão desligado com "Instalando", as linhas da tarefa no registro do cartão, uma consulta por segundo', async () => {
    const linhas = ['Quorvanos na TV: baixando (3.2.1)...', 'Quorvanos na TV: instalando...'];
    const { pagina, tarefa } = await comTVs([TVS[5]], [
      estado([]),
      estado(linhas.slice(0, 1)),
      estado(linhas),
      estado([...linhas, 'Quorvanos na TV: na TV aparece um código.', 'Pronto!'], { fim: true, ok: true }),
    ]);
    const cartao = cartaoDaTV(pagina, 'TV em 192.168.0.25');
    const botao = cartao.locator('button.instalar');
    await botao.click();
    assert.equal(await botao.innerText(), 'Instalando');
    assert.equal(await botao.isDisabled(), true);
    assert.equal(await botao.locator('.giro').count(), 1);
    const registro = cartao.locator('.registro');
    await registro.getByText(linhas[1]).waitFor();
    assert.deepEqual(await registro.locator('p').allTextContents(), linhas);
    await cartao.getByRole('button', { name: 'Instalar de novo' }).waitFor();
    assert.deepEqual(await registro.locator('p').allTextContents(), [...linhas, 'Quorvanos na TV: na TV aparece um código.', 'Pronto!']);
    assert.equal(tarefa.consultas(), 4, 'para de consultar quando a tarefa termina');
    await pagina.waitForTimeout(1500);
    assert.equal(tarefa.consultas(), 4, 'para de consultar quando a tarefa termina');
    await pagina.fecharTudo();
  });

  const desfechos = [
    { tipo: 'android', ok: false, ultima: 'Não deu: a TV não aceitou a conexão', botao: 'Tentar de novo', dica: true },
    { tipo: 'android', ok: false, ultima: 'Não deu: o pareamento falhou: confira o código', botao: 'Tentar de novo', dica: true },
    { tipo: 'android', ok: false, ultima: 'Não deu: não achei a porta da depuração sem fio', botao: 'Tentar de novo', dica: true },
    { tipo: 'android', ok: false, ultima: 'Não deu: o download falhou', botao: 'Tentar de novo', dica: false },
    // Only a failure opens the hint, even when the lines mention a port.
    { tipo: 'android', ok: true, ultima: 'Pronto!', antes: 'Conectado na porta 5555.', botao: 'Instalar de novo', dica: false },
    { tipo: 'roku', ok: false, ultima: 'Não deu: a TV recusou a senha', botao: 'Tentar de novo', dica: false },
  ];
  for (const caso of desfechos) {
    test(`${caso.tipo}, "${caso.ultima}": "${caso.botao}"${caso.dica ? ' e a dica de pareamento aberta' : ''}`, async () => {
      const linhas = [caso.antes ?? 'Baixando os apps...', caso.ultima];
      const alvo = tv('192.168.0.40', caso.tipo, { nome: 'Alvo' });
      const { pagina } = await comTVs([tv('192.168.0.39', 'android', { nome: 'Vizinha' }), alvo],
        [estado(linhas, { fim: true, ok: caso.ok })]);
      const cartao = cartaoDaTV(pagina, 'Alvo');
      await cartao.getByRole('button', { name: 'Instalar' }).click();
      await cartao.getByRole('button', { name: caso.botao }).waitFor();
      assert.equal(await cartao.getByRole('button', { name: caso.botao }).isEnabled(), true);
      assert.deepEqual(await cartao.locator('.registro p').allTextContents(), linhas);
      const parear = cartao.locator('details.parear');
      if (caso.tipo === 'android') assert.equal(await parear.evaluate(d => d.open), caso.dica);
      else assert.equal(await parear.count(), 0);
      // The hint of the neighbouring card stays as it was.
      assert.equal(await cartaoDaTV(pagina, 'Vizinha').locator('details.parear').evaluate(d => d.open), false);
      await pagina.fecharTudo();
    });
  }

  test('uma nova busca durante a instalação não leva a dica de pareamento para outra TV', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    const alvo = tv('192.168.0.40', 'android', { nome: 'Alvo' });
    const outra = tv('192.168.0.41', 'android', { nome: 'Outra' });
    let buscas = 0;
    let terminou = false;
    await servirApi(pagina, {
      // The second search finds a new set first, so the target's card moves down the list.
      '/api/procurar': () => ({ tvs: buscas++ === 0 ? [alvo] : [outra, alvo] }),
      '/api/instalar': { id: 'x1' },
      '/api/andamento': () => terminou
        ? estado(['Conectando...', 'Não deu: a TV não aceitou a conexão'], { fim: true, ok: false })
        : estado(['Conectando...']),
    });
    await abrirComApi(pagina, ambiente.instalador);
    await procurarTVs(pagina);
    await cartaoDaTV(pagina, 'Alvo').getByRole('button', { name: 'Instalar' }).click();
    await procurarTVs(pagina);
    terminou = true;
    await esperarAte(async () => (await pagina.locator('details.parear[open]').count()) > 0, 'a dica aberta', 5000);
    assert.equal(await cartaoDaTV(pagina, 'Alvo').locator('details.parear').evaluate(d => d.open), true);
    assert.equal(await cartaoDaTV(pagina, 'Outra').locator('details.parear').evaluate(d => d.open), false);
    await pagina.fecharTudo();
  });

  for (const campo of ['Porta', 'Código']) {
    test(`um clique no campo ${campo} abre a dica de pareamento daquele cartão`, async () => {
      const { pagina, tarefa } = await comTVs([TVS[2], TVS[5]]);
      const cartao = cartaoDaTV(pagina, 'Sony Bravia');
      await cartao.getByPlaceholder(campo, { exact: true }).click();
      assert.deepEqual(await pagina.locator('details.parear').evaluateAll(ds => ds.map(d => d.open)), [true, false]);
      assert.equal(tarefa.corpos().length, 0);
      await pagina.fecharTudo();
    });
  }

  test('numa Android pronta, porta e código esperam por "Parear com código"; depois de instalar, os campos são limpos', async () => {
    const { pagina, tarefa } = await comTVs([TVS[5]]);
    const cartao = cartaoDaTV(pagina, 'TV em 192.168.0.25');
    assert.equal(await cartao.getByPlaceholder('Porta', { exact: true }).isVisible(), false);
    await cartao.getByRole('button', { name: 'Parear com código' }).click();
    assert.equal(await cartao.locator('details.parear').evaluate(d => d.open), true);
    assert.equal(await pagina.evaluate(() => document.activeElement.placeholder), 'Porta');
    await cartao.getByPlaceholder('Porta', { exact: true }).fill('37123');
    await cartao.getByPlaceholder('Código', { exact: true }).fill('123456');
    await cartao.getByPlaceholder('Código', { exact: true }).press('Enter');
    await cartao.getByRole('button', { name: 'Instalar de novo' }).waitFor();
    assert.deepEqual(tarefa.corpos().map(c => [c.Porta, c.Codigo]), [['37123', '123456']]);
    assert.equal(await cartao.getByPlaceholder('Porta', { exact: true }).inputValue(), '');
    assert.equal(await cartao.getByPlaceholder('Código', { exact: true }).inputValue(), '');
    await pagina.fecharTudo();
  });
});

describe('com o instalador de verdade', () => {
  test('um endereço impossível incluído à mão é recusado pelo instalador e o cartão mostra o motivo', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    await abrirComApi(pagina, ambiente.instalador);
    await pagina.getByPlaceholder('192.168.0.20').fill('192.168.0.300');
    await pagina.getByRole('button', { name: 'Incluir' }).click();
    const cartao = cartaoDaTV(pagina, 'TV em 192.168.0.300');
    await cartao.getByRole('button', { name: 'Instalar' }).click();
    await cartao.getByRole('button', { name: 'Tentar de novo' }).waitFor();
    assert.equal(await cartao.locator('.registro').innerText(), 'TV inválida');
    await pagina.fecharTudo();
  });

  test('uma resposta de erro sem texto deixa o registro vazio e o botão volta como "Tentar de novo"', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    await servirApi(pagina, { '/api/instalar': { status: 400, texto: '' } });
    await abrirComApi(pagina, ambiente.instalador, { '/api/procurar': { tvs: [TVS[0]] } });
    await procurarTVs(pagina);
    const cartao = cartaoDaTV(pagina, 'Sala');
    await cartao.getByRole('button', { name: 'Instalar' }).click();
    await cartao.getByRole('button', { name: 'Tentar de novo' }).waitFor();
    assert.equal(await cartao.locator('.registro p').count(), 0);
    await pagina.fecharTudo();
  });
});
