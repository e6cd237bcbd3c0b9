// The user's work on the page: an install survives searches and additions, its progress and
// result are shown on its own card, and closing asks while installs run.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  CATALOGO, TVS, abrirComApi, app, cartaoDaTV, esperarAte, estado, foto, novaPagina, procurarTVs, servirApi, tv,
  usarNavegadorEInstalador,
} from './apoio.mjs';

const ambiente = usarNavegadorEInstalador();

const MB = 1024 * 1024;

// An install task the test moves on by hand: `agora` is what the next poll answers.
async function instalacaoControlada(pagina, respostas = {}) {
  const controle = { agora: estado([]), pedidos: null };
  controle.pedidos = await abrirComApi(pagina, ambiente.instalador, {
    '/api/instalar': { id: 'tarefa1' },
    '/api/andamento': () => controle.agora,
    ...respostas,
  });
  return controle;
}

describe('o trabalho do usuário fica', () => {
  test('uma busca e um "Incluir" durante a instalação deixam o cartão, o registro e o resultado', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    let buscas = 0;
    const lg = TVS[1];
    const controle = await instalacaoControlada(pagina, {
      // The second search no longer finds the set being installed on, and finds a new one before it.
      '/api/procurar': () => (++buscas === 1 ? { tvs: [lg] } : { tvs: [tv('192.168.0.5', 'roku', { nome: 'Nova' })] }),
    });
    await procurarTVs(pagina);
    const cartao = cartaoDaTV(pagina, 'LG webOS TV');
    await cartao.getByPlaceholder('Senha da TV').fill('QWERTY');
    const elemento = await cartao.elementHandle();
    await cartao.getByRole('button', { name: 'Instalar' }).click();
    controle.agora = estado(['Baixando Quorvanos na TV para LG...']);
    await cartao.getByText('Baixando Quorvanos na TV para LG...').waitFor();
    await procurarTVs(pagina);
    await pagina.getByPlaceholder('192.168.0.20').fill('192.168.0.60');
    await pagina.getByRole('button', { name: 'Incluir' }).click();
    assert.equal(await elemento.evaluate(c => c.isConnected), true, 'the card in use is never drawn anew');
    assert.equal(await cartao.getByPlaceholder('Senha da TV').inputValue(), 'QWERTY');
    assert.equal(await cartao.locator('button.instalar').isDisabled(), true, 'a second install cannot be queued');
    const linhas = ['Baixando Quorvanos na TV para LG...', 'Quorvanos na TV: instalada a versão 3.2.1.', 'Pronto!'];
    controle.agora = estado(linhas, { fim: true, ok: true });
    await cartao.getByRole('button', { name: 'Instalar de novo' }).waitFor();
    assert.deepEqual(await cartao.locator('.registro p').allTextContents(), linhas);
    assert.match(await cartao.locator('.resultado').innerText(), /Pronto: instalado em LG webOS TV\./);
    assert.deepEqual((await pagina.locator('#tvs .tv .topo b').allInnerTexts()).sort(), ['LG webOS TV', 'Nova', 'TV em 192.168.0.60']);
    assert.equal(controle.pedidos.filter(p => p.rota === '/api/instalar').length, 1);
    await pagina.fecharTudo();
  });

  test('"Incluir" com um endereço incompleto diz por quê ao lado do campo; Enter no campo do endereço inclui', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    await abrirComApi(pagina, ambiente.instalador);
    const campo = pagina.getByPlaceholder('192.168.0.20');
    await campo.fill('192.168.0');
    await campo.press('Enter');
    const aviso = pagina.locator('#avisoDoIP');
    assert.equal(await aviso.innerText(), 'Digite o IP da TV com quatro números separados por pontos, como 192.168.0.20.');
    assert.equal(await campo.getAttribute('aria-invalid'), 'true');
    await campo.fill('192.168.0.70');
    await campo.press('Enter');
    await cartaoDaTV(pagina, 'TV em 192.168.0.70').waitFor();
    assert.equal(await aviso.isVisible(), false);
    await pagina.fecharTudo();
  });

  test('uma LG sem senha diz por quê ao lado do campo, e Enter no campo da senha pressiona Instalar', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    const controle = await instalacaoControlada(pagina, { '/api/procurar': { tvs: [TVS[1]] } });
    await procurarTVs(pagina);
    const cartao = cartaoDaTV(pagina, 'LG webOS TV');
    await cartao.getByRole('button', { name: 'Instalar' }).click();
    assert.equal(await cartao.getByRole('alert').innerText(), 'Escreva a senha de 6 letras que o app Developer Mode mostra na TV.');
    await cartao.getByPlaceholder('Senha da TV').fill('QWERTY');
    await cartao.getByPlaceholder('Senha da TV').press('Enter');
    await esperarAte(() => controle.pedidos.some(p => p.rota === '/api/instalar'), 'o pedido de instalação');
    assert.equal(await cartao.getByRole('alert').isVisible(), false);
    await pagina.fecharTudo();
  });
});

describe('esquecer a chave de uma LG', () => {
  test('Espaço no link pressiona como num botão, e nada é esquecido sem a confirmação', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    const pedidos = await abrirComApi(pagina, ambiente.instalador, { '/api/procurar': { tvs: [TVS[1]] }, '/api/esquecer-chave-lg': {} });
    await procurarTVs(pagina);
    const cartao = cartaoDaTV(pagina, 'LG webOS TV');
    await cartao.getByText('Como preparar a LG').click();
    const perguntas = [];
    for (const resposta of [false, true]) {
      pagina.once('dialog', dialogo => {
        perguntas.push(dialogo.message());
        return resposta ? dialogo.accept() : dialogo.dismiss();
      });
      await cartao.getByRole('button', { name: 'Esquecer a chave desta TV' }).focus();
      await pagina.keyboard.press(' ');
      await esperarAte(() => perguntas.length === (resposta ? 2 : 1), 'a pergunta');
      if (!resposta) assert.equal(pedidos.filter(p => p.rota === '/api/esquecer-chave-lg').length, 0);
    }
    await cartao.getByText('Pronto: o instalador esqueceu a chave desta TV. Clique em Instalar de novo.').waitFor();
    assert.deepEqual(perguntas, Array(2).fill('Esquecer a chave de LG webOS TV? Faça isso só se esta é mesmo a sua TV.'));
    assert.deepEqual(pedidos.filter(p => p.rota === '/api/esquecer-chave-lg').map(p => JSON.parse(p.corpo)), [{ IP: '192.168.0.21' }]);
    await pagina.fecharTudo();
  });
});

describe('o andamento de cada passo', () => {
  test('um download mostra "12 de 30 MB" numa barra nativa; uma espera mostra o tempo e o limite; "Começando…" antes da primeira linha', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    const controle = await instalacaoControlada(pagina, { '/api/procurar': { tvs: [TVS[0]] } });
    await procurarTVs(pagina);
    const cartao = cartaoDaTV(pagina, 'Sala');
    await cartao.getByRole('button', { name: 'Instalar' }).click();
    await esperarAte(() => controle.pedidos.some(p => p.rota === '/api/andamento'), 'a primeira consulta');
    assert.equal(await cartao.locator('.registro').innerText(), 'Começando…');
    const casos = [
      { progresso: { feito: 12 * MB, total: 30 * MB, segundos: 4 }, texto: 'Baixando o app para Roku... 12 de 30 MB', barra: [12 * MB, 30 * MB] },
      { progresso: { feito: 5 * MB + MB / 2, total: 8 * MB, segundos: 1 }, texto: 'Baixando o app para Roku... 5,5 de 8,0 MB', barra: [5.5 * MB, 8 * MB] },
      { progresso: { segundos: 25, limite: 120 }, texto: 'esperando a TV… 25 s de até 2 minutos', barra: null },
      { progresso: { segundos: 40 }, texto: 'há 40 s neste passo', barra: null },
    ];
    for (const caso of casos) {
      controle.agora = { ...estado(['Baixando o app para Roku...']), progresso: caso.progresso };
      const passo = cartao.locator('.passo');
      await passo.getByText(caso.texto, { exact: true }).waitFor();
      const barra = passo.locator('progress');
      if (caso.barra) {
        assert.deepEqual(await barra.evaluate(b => [b.value, b.max]), caso.barra, caso.texto);
        assert.equal(await pagina.getByRole('progressbar', { name: caso.texto }).count(), 1, 'the bar is named for screen readers');
      } else {
        assert.equal(await barra.isVisible(), false, caso.texto);
      }
    }
    controle.agora = estado(['Baixando o app para Roku...', 'Pronto!'], { fim: true, ok: true });
    await cartao.getByRole('button', { name: 'Instalar de novo' }).waitFor();
    assert.equal(await cartao.locator('.passo').isVisible(), false);
    await pagina.fecharTudo();
  });
});

describe('o resultado de relance', () => {
  const catalogo = {
    apps: [
      ...CATALOGO.apps.slice(0, 1).map(a => ({ ...a, dica: 'na TV aparece um QR code: leia com o celular.' })),
      app('pequenos', { nome: 'Pequenos Quorvanos', versao: '1.4.0', dica: 'no PDV, em Exibir na TV, escreva o código que aparece.' }),
    ],
  };
  const casos = [
    { nome: 'sucesso', ok: true,
      linhas: ['Quorvanos na TV: instalada a versão 3.2.1.', 'Quorvanos na TV: na TV aparece um QR code: leia com o celular.',
        'Pequenos Quorvanos já está na versão 1.4.0, a mais nova.',
        'Pequenos Quorvanos: no PDV, em Exibir na TV, escreva o código que aparece.', 'Pronto!'],
      resultado: ['✓ Pronto: instalado em Sony Bravia.', 'Quorvanos na TV: na TV aparece um QR code: leia com o celular.',
        'Pequenos Quorvanos: no PDV, em Exibir na TV, escreva o código que aparece.'],
      selo: 'na TV: Quorvanos na TV 3.2.1, Pequenos Quorvanos 1.4.0' },
    { nome: 'falha', ok: false,
      linhas: ['Conectando em 192.168.0.22:5555...', 'Não deu: a TV não aceitou a conexão: ligue a Depuração USB'],
      resultado: ['✗ Não deu: A TV não aceitou a conexão: ligue a Depuração USB'], selo: 'falta ligar a depuração' },
  ];
  for (const caso of casos) {
    test(`${caso.nome}: a linha do resultado acima do registro dobrado, com os próximos passos, e o selo`, async () => {
      const pagina = await novaPagina(ambiente.navegador);
      const controle = await instalacaoControlada(pagina, { '/api/apps': catalogo, '/api/procurar': { tvs: [TVS[2]] } });
      await procurarTVs(pagina);
      const cartao = cartaoDaTV(pagina, 'Sony Bravia');
      await cartao.getByRole('button', { name: 'Instalar' }).click();
      controle.agora = estado(caso.linhas, { fim: true, ok: caso.ok });
      await cartao.locator('.resultado').waitFor();
      const resultado = cartao.getByRole('status');
      assert.deepEqual((await resultado.locator('p, li').allInnerTexts()).map(t => t.trim()), caso.resultado);
      assert.equal(await cartao.locator('.historico').evaluate(d => d.open), false, 'the full log folds below the result');
      assert.equal(await cartao.locator('.registro').isVisible(), false);
      await cartao.getByText('Registro da instalação').click();
      assert.equal(await cartao.locator('.registro p').last().innerText(), caso.linhas.at(-1));
      assert.equal(await cartao.locator('.selo').innerText(), caso.selo);
      await foto(pagina, 'resultado-' + caso.nome);
      await pagina.fecharTudo();
    });
  }

  test('o fim da busca diz quantas TVs achou; numa janela estreita o passo 3 vem para a vista', async () => {
    const pagina = await novaPagina(ambiente.navegador, { largura: 420, altura: 700 });
    await abrirComApi(pagina, ambiente.instalador, { '/api/procurar': { tvs: TVS.slice(0, 3) } });
    assert.equal(await pagina.locator('#passo3 h2').evaluate(h => h.getBoundingClientRect().top > innerHeight), true, 'below the fold');
    await procurarTVs(pagina);
    // The summary comes once the search's answer is drawn, which the cards may precede.
    await esperarAte(async () => (await pagina.locator('#resumoDaBusca').innerText()) !== '', 'o resumo da busca', 10000);
    assert.equal(await pagina.locator('#resumoDaBusca').innerText(), 'Achei 3 TVs.');
    assert.equal(await pagina.locator('#resumoDaBusca').getAttribute('role'), 'status');
    await esperarAte(() => pagina.locator('#passo3 h2').evaluate(h => {
      const r = h.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= innerHeight;
    }), 'o passo 3 à vista');
    await pagina.fecharTudo();
  });

  test('o foco continua visível quando o botão que o tinha é desligado, e volta para ele', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    const controle = await instalacaoControlada(pagina, { '/api/procurar': { tvs: [TVS[0]] } });
    await procurarTVs(pagina);
    const cartao = cartaoDaTV(pagina, 'Sala');
    await cartao.getByRole('button', { name: 'Instalar' }).focus();
    await pagina.keyboard.press('Enter');
    await cartao.locator('button.instalar:disabled').waitFor();
    assert.equal(await pagina.evaluate(() => document.activeElement.classList.contains('tv')), true, 'the focus is on the card');
    assert.notEqual(await pagina.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'none');
    controle.agora = estado(['Pronto!'], { fim: true, ok: true });
    await cartao.getByRole('button', { name: 'Instalar de novo' }).waitFor();
    assert.equal(await pagina.evaluate(() => document.activeElement.classList.contains('instalar')), true);
    await pagina.fecharTudo();
  });

  test('cada botão e campo de um cartão é descrito pelo nome da TV', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    await abrirComApi(pagina, ambiente.instalador, { '/api/procurar': { tvs: [TVS[0], TVS[1]] } });
    await procurarTVs(pagina);
    for (const nome of ['Sala', 'LG webOS TV']) {
      const cartao = cartaoDaTV(pagina, nome);
      for (const alvo of [cartao.getByRole('button', { name: 'Instalar' }), cartao.getByPlaceholder('Senha da TV')]) {
        const descricao = await alvo.evaluate(e => e.getAttribute('aria-describedby').split(' ')
          .map(id => document.getElementById(id)?.textContent ?? '').join(' ').trim());
        assert.equal(descricao, nome);
      }
    }
    await pagina.fecharTudo();
  });
});

describe('fechar com instalações em andamento', () => {
  test('pergunta antes, nomeando as TVs; "não" deixa tudo como está, "sim" manda a confirmação', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    const controle = await instalacaoControlada(pagina, { '/api/procurar': { tvs: [TVS[0]] }, '/api/fechar': {} });
    await procurarTVs(pagina);
    await cartaoDaTV(pagina, 'Sala').getByRole('button', { name: 'Instalar' }).click();
    controle.agora = estado(['Mandando para a TV...']);
    await cartaoDaTV(pagina, 'Sala').getByText('Mandando para a TV...').waitFor();
    const perguntas = [];
    for (const resposta of [false, true]) {
      pagina.once('dialog', dialogo => {
        perguntas.push(dialogo.message());
        return resposta ? dialogo.accept() : dialogo.dismiss();
      });
      await pagina.getByRole('link', { name: 'Fechar o instalador' }).click();
      if (!resposta) {
        await esperarAte(() => perguntas.length === 1, 'a pergunta');
        assert.equal(controle.pedidos.filter(p => p.rota === '/api/fechar').length, 0);
      }
    }
    await pagina.getByText('Pode fechar esta aba.').waitFor();
    assert.deepEqual(perguntas, Array(2).fill('Há instalações em andamento em Sala: fechar mesmo assim?'));
    assert.deepEqual(controle.pedidos.filter(p => p.rota === '/api/fechar').map(p => JSON.parse(p.corpo)), [{ Confirmado: true }]);
    await pagina.fecharTudo();
  });

  test('trabalho que a página não conhece: o instalador recusa e a página pergunta com as palavras dele', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    const corpos = [];
    await servirApi(pagina, {
      '/api/fechar': pedido => {
        corpos.push(JSON.parse(pedido.postData()));
        return corpos.length === 1 ? { status: 409, texto: 'há uma instalação ou busca em andamento' } : {};
      },
    });
    await abrirComApi(pagina, ambiente.instalador);
    let pergunta = '';
    pagina.once('dialog', dialogo => {
      pergunta = dialogo.message();
      return dialogo.accept();
    });
    await pagina.getByRole('link', { name: 'Fechar o instalador' }).click();
    await pagina.getByText('Pode fechar esta aba.').waitFor();
    assert.equal(pergunta, 'Há uma instalação ou busca em andamento: fechar mesmo assim?');
    assert.deepEqual(corpos, [{}, { Confirmado: true }]);
    await pagina.fecharTudo();
  });
});
