// "Atualizar todas": every reachable set at once, each on its card, and a summary at the end; the
// sets' passwords kept by the installer for the run, never on disk and never sent back.
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  TVS, abrirChromium, abrirComApi, cartaoDaTV, estado, iniciarInstalador, iniciarPortalFalso, iniciarTVsFalsas, novaPagina,
  procurarTVs, temFakes, tv, usarNavegadorEInstalador,
} from './apoio.mjs';

const ambiente = usarNavegadorEInstalador();

describe('"Atualizar todas" com respostas do teste', () => {
  test('instala nas TVs que dá, cada uma no seu cartão, e resume: atualizadas, sem resposta, senha, e quem precisa de você', async () => {
    const pagina = await novaPagina(ambiente.navegador);
    const tvs = [
      tv('192.168.0.30', 'roku', { nome: 'Roku da sala', pronta: true }),
      tv('192.168.0.31', 'roku', { nome: 'Roku do caixa', pronta: true }),
      tv('192.168.0.32', 'lg', { nome: 'LG sem senha', pronta: true }),
      tv('192.168.0.33', 'android', { nome: 'Android pronta', pronta: true }),
      tv('192.168.0.34', 'android', { nome: 'Android sem depuração' }),
      TVS[3],
    ];
    // Each set's install runs until the test has seen them all under way.
    let soltas = false;
    const pedidos = await abrirComApi(pagina, ambiente.instalador, {
      '/api/procurar': { tvs },
      '/api/senhas-guardadas': { ips: [] },
      '/api/instalar': pedido => ({ id: JSON.parse(pedido.postData()).IP }),
      '/api/andamento': pedido => {
        const ip = new URL(pedido.url()).searchParams.get('id');
        if (!soltas) return estado(['Conectando...']);
        if (ip === '192.168.0.31') return estado(['Não deu: a Roku não respondeu a tempo: confira se ela continua ligada'], { fim: true });
        return estado(['Pronto!'], { fim: true, ok: true });
      },
    });
    await procurarTVs(pagina);
    await cartaoDaTV(pagina, 'Roku da sala').getByPlaceholder('Senha da TV').fill('1234');
    await cartaoDaTV(pagina, 'Roku do caixa').getByPlaceholder('Senha da TV').fill('5678');
    await pagina.getByRole('button', { name: 'Atualizar todas' }).click();
    for (const nome of ['Roku da sala', 'Roku do caixa', 'Android pronta']) {
      await cartaoDaTV(pagina, nome).locator('button.instalar:disabled').waitFor();
    }
    soltas = true;
    await pagina.locator('#atualizarTodas:enabled').waitFor({ timeout: 20000 });
    const resumo = pagina.locator('#resumoDoLote');
    assert.equal(await resumo.locator('p').innerText(), '2 atualizadas, 1 sem resposta, 1 precisa da senha, 1 precisa de você na TV.');
    assert.deepEqual(await resumo.locator('li').allInnerTexts(), [
      'Android sem depuração: ligue a depuração na TV (veja "Como ligar a depuração na TV") e clique em Instalar no cartão']);
    const instalados = pedidos.filter(p => p.rota === '/api/instalar').map(p => JSON.parse(p.corpo));
    assert.deepEqual(instalados.map(p => [p.IP, p.Senha]).sort(),
      [['192.168.0.30', '1234'], ['192.168.0.31', '5678'], ['192.168.0.33', '']]);
    assert.equal(await cartaoDaTV(pagina, 'LG sem senha').getByRole('alert').innerText(), 'Escreva a senha da TV aqui e clique em Instalar.');
    assert.match(await cartaoDaTV(pagina, 'Roku do caixa').locator('.resultado').innerText(), /Não deu: A Roku não respondeu/);
    assert.match(await cartaoDaTV(pagina, 'Roku da sala').locator('.resultado').innerText(), /Pronto/);
    await pagina.fecharTudo();
  });
});

describe('a senha guardada só nesta execução', { skip: temFakes ? false : 'fakes não achados (QRV_FAKES)' }, () => {
  let navegador, portal, tvs, instalador;
  const SENHA = 'Sala-77-Loja';

  before(async () => {
    navegador = await abrirChromium();
    portal = await iniciarPortalFalso();
    tvs = await iniciarTVsFalsas([`roku@127.0.0.221,pronta,sem-ssdp,senha=${SENHA},nome=Roku da loja`]);
    instalador = await iniciarInstalador({ portal: portal.base, rede: '127.0.0.216/29' });
  });

  after(async () => {
    await navegador?.close();
    await instalador?.parar();
    await tvs?.parar();
    await portal?.parar();
  });

  // Every file under a folder, read whole.
  async function conteudos(pasta) {
    const textos = [];
    for (const nome of await readdir(pasta, { recursive: true, withFileTypes: true }).catch(() => [])) {
      if (nome.isFile()) textos.push(await readFile(join(nome.parentPath ?? nome.path, nome.name), 'latin1'));
    }
    return textos;
  }

  test('digitada uma vez, serve ao "Atualizar todas" depois de recarregar a página, e não aparece em disco, na página nem nas respostas', async () => {
    const respostas = [];
    const abrir = async () => {
      const pagina = await novaPagina(navegador);
      pagina.on('response', async r => { respostas.push(await r.text().catch(() => '')); });
      await pagina.goto(instalador.endereco);
      await pagina.locator('#apps .app').first().waitFor({ timeout: 20000 });
      await procurarTVs(pagina);
      return pagina;
    };
    const primeira = await abrir();
    const cartao = cartaoDaTV(primeira, 'Roku da loja');
    await cartao.getByPlaceholder('Senha da TV').fill(SENHA);
    await cartao.getByRole('button', { name: 'Instalar' }).click();
    await cartao.getByRole('button', { name: 'Instalar de novo' }).waitFor({ timeout: 60000 });
    await primeira.fecharTudo();

    const segunda = await abrir();
    const outro = cartaoDaTV(segunda, 'Roku da loja');
    await outro.getByText('senha guardada até fechar o instalador').waitFor();
    assert.equal(await outro.getByPlaceholder('Senha da TV').inputValue(), '');
    await segunda.getByRole('button', { name: 'Atualizar todas' }).click();
    await segunda.locator('#atualizarTodas:enabled').waitFor({ timeout: 60000 });
    assert.equal(await segunda.locator('#resumoDoLote p').innerText(), '1 atualizada.');
    assert.equal((await outro.locator('.registro p').allTextContents()).at(-1), 'Pronto!');
    const html = await segunda.content();
    await segunda.fecharTudo();

    assert.equal(html.includes(SENHA), false, 'the page');
    assert.equal(respostas.some(r => r.includes(SENHA)), false, 'an answer of the installer');
    const arquivos = await conteudos(instalador.casa);
    assert.equal(arquivos.some(t => t.includes(SENHA)), false, 'a file of the data folder');
    assert.equal(instalador.erros().includes(SENHA), false, 'the installer\'s own output');
  });
});
