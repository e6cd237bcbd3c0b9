// The remembered televisions on the page: shown before any search with what the installer knows
// of each, kept through searches (a set at a new address stays one card), and forgotten on request.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  abrirChromium, abrirComApi, cartaoDaTV, esperarAte, iniciarInstalador, iniciarTVsFalsas, novaPagina, procurarTVs, temFakes, tv,
  usarNavegadorEInstalador,
} from './apoio.mjs';

const ambiente = usarNavegadorEInstalador();

const DIA = 86400;

function lembrada(id, ip, tipo, campos = {}) {
  return { id, ip, nome: '', marca: '', modelo: '', tipo, visto: '2026-12-18T15:30:00Z', nao_encontrada: false, apps: [],
    instalacao: null, modo_desenvolvedor: null, ...campos };
}

const SALA = lembrada('r1', '192.168.0.40', 'roku', { nome: 'Sala', marca: 'TCL', apps: [{ chave: 'tv', versao: '3.2.0' }],
  instalacao: { quando: '2026-12-18T15:31:00Z', pronto: true, resultado: 'Pronto!' } });
const CAIXA = lembrada('l1', '192.168.0.41', 'lg', { nome: 'Caixa', apps: [{ chave: 'tv', versao: '3.2.1' }],
  modo_desenvolvedor: { ate: '2026-12-21T15:30:00Z', resta: 3 * DIA + 100 } });
const COZINHA = lembrada('a1', '192.168.0.42', 'android', { nome: 'Cozinha', modo_desenvolvedor: null });

test('antes de qualquer busca, as TVs lembradas aparecem com o que se sabe delas, e a linha de resumo', async () => {
  const pagina = await novaPagina(ambiente.navegador);
  await abrirComApi(pagina, ambiente.instalador, { '/api/lembradas': { tvs: [SALA, CAIXA, COZINHA] } });
  await cartaoDaTV(pagina, 'Cozinha').waitFor();
  const sabido = nome => cartaoDaTV(pagina, nome).locator('.sabido p').allInnerTexts();
  const sala = await sabido('Sala');
  assert.equal(sala.length, 3, sala.join(' | '));
  assert.match(sala[0], /^vista em 18\/12\/2026/);
  assert.equal(sala[1], 'na TV: Quorvanos na TV 3.2.0 (publicada a 3.2.1)');
  assert.match(sala[2], /^última instalação em 18\/12\/2026.*: Pronto!$/);
  assert.deepEqual((await sabido('Caixa')).slice(1), ['na TV: Quorvanos na TV 3.2.1 (a mais nova)',
    'o modo desenvolvedor desta LG acaba em 3 dias: abra o instalador com a TV ligada']);
  assert.equal(await pagina.locator('#resumoDasTVs').innerText(), '3 TVs · 1 com app desatualizado · 1 LG com modo desenvolvedor acabando');
  await pagina.fecharTudo();
});

test('uma busca que acha a TV em outro endereço deixa um cartão só, no endereço novo; a que não acha fica marcada', async () => {
  const pagina = await novaPagina(ambiente.navegador);
  let leituras = 0;
  await abrirComApi(pagina, ambiente.instalador, {
    // After the search the store has matched the Roku by its identity at its new address.
    '/api/lembradas': () => (++leituras === 1
      ? { tvs: [SALA, COZINHA] }
      : { tvs: [{ ...SALA, ip: '192.168.0.50' }, { ...COZINHA, nao_encontrada: true }] }),
    '/api/procurar': { tvs: [tv('192.168.0.50', 'roku', { nome: 'Sala', marca: 'TCL', pronta: true })] },
  });
  await cartaoDaTV(pagina, 'Sala').waitFor();
  await procurarTVs(pagina);
  await esperarAte(() => leituras >= 2, 'a releitura depois da busca');
  await esperarAte(async () => (await pagina.locator('#tvs .tv').count()) === 2, 'dois cartões');
  assert.deepEqual(await pagina.locator('#tvs .tv').evaluateAll(cs => cs.map(c => c.dataset.ip).sort()), ['192.168.0.42', '192.168.0.50']);
  assert.match(await cartaoDaTV(pagina, 'Sala').locator('.detalhes').innerText(), /192\.168\.0\.50$/);
  assert.match(await cartaoDaTV(pagina, 'Cozinha').locator('.sabido').innerText(), /^não encontrada agora · vista em/);
  await pagina.fecharTudo();
});

test('"Esquecer esta TV" pergunta, manda o id e tira o cartão', async () => {
  const pagina = await novaPagina(ambiente.navegador);
  const pedidos = await abrirComApi(pagina, ambiente.instalador, { '/api/lembradas': { tvs: [SALA, COZINHA] }, '/api/esquecer-tv': {} });
  const cartao = cartaoDaTV(pagina, 'Sala');
  await cartao.waitFor();
  let pergunta = '';
  pagina.once('dialog', dialogo => {
    pergunta = dialogo.message();
    return dialogo.accept();
  });
  await cartao.getByRole('button', { name: 'Esquecer esta TV' }).click();
  await cartao.waitFor({ state: 'detached' });
  assert.equal(pergunta, 'Esquecer Sala? Ela sai da lista até ser achada de novo.');
  assert.deepEqual(pedidos.filter(p => p.rota === '/api/esquecer-tv').map(p => JSON.parse(p.corpo)), [{ id: 'r1' }]);
  assert.equal(await pagina.locator('#tvs .tv').count(), 1);
  assert.equal(await pagina.locator('#resumoDasTVs').innerText(), '1 TV');
  await pagina.fecharTudo();
});

test('uma LG cujos apps sumiram diz quais e reinstala só esses, sem mexer no que está marcado', async () => {
  const pagina = await novaPagina(ambiente.navegador);
  const zerada = lembrada('l2', '192.168.0.43', 'lg', { nome: 'Vitrine', apps: [{ chave: 'fila', versao: '2.0.3' }],
    sumidos: [{ chave: 'tv', versao: '3.2.0' }] });
  const pedidos = await abrirComApi(pagina, ambiente.instalador, {
    '/api/lembradas': { tvs: [zerada, CAIXA] },
    '/api/instalar': { id: '0a1b2c3d1733000000000000009' },
    '/api/andamento': { linhas: ['Pronto!'], fim: true, ok: true },
  });
  const cartao = cartaoDaTV(pagina, 'Vitrine');
  await cartao.waitFor();
  assert.equal(await cartao.locator('.sabido .sumiu').innerText(),
    'sumiu desta TV: Quorvanos na TV 3.2.0 (a TV foi zerada ou o modo desenvolvedor acabou)');
  assert.equal(await cartaoDaTV(pagina, 'Caixa').locator('.sabido .sumiu').count(), 0, 'nothing gone from the other set');
  const marcados = () => pagina.locator('#apps input[type=checkbox]').evaluateAll(cs => cs.filter(c => c.checked).map(c => c.value));
  const antes = await marcados();
  await cartao.getByPlaceholder(/senha/i).fill('QWERTY');
  await cartao.locator('.sabido').getByRole('button', { name: 'Instalar de novo' }).click();
  await esperarAte(() => pedidos.some(p => p.rota === '/api/instalar'), 'o pedido de instalação');
  const corpo = JSON.parse(pedidos.find(p => p.rota === '/api/instalar').corpo);
  assert.deepEqual([corpo.IP, corpo.Tipo, corpo.Senha, corpo.Apps], ['192.168.0.43', 'lg', 'QWERTY', ['tv']]);
  assert.deepEqual(await marcados(), antes);
  await pagina.fecharTudo();
});

test('a linha de resumo conta as LGs com app sumido, no singular e no plural', async () => {
  const zerada = (id, ip, nome) => lembrada(id, ip, 'lg', { nome, sumidos: [{ chave: 'tv', versao: '3.2.0' }] });
  const acabandoEZerada = { ...CAIXA, sumidos: [{ chave: 'fila', versao: '2.0.3' }] };
  const casos = [
    { tvs: [zerada('l2', '192.168.0.43', 'Vitrine'), COZINHA], resumo: '2 TVs · 1 LG com app sumido' },
    { tvs: [zerada('l2', '192.168.0.43', 'Vitrine'), acabandoEZerada, SALA],
      resumo: '3 TVs · 1 com app desatualizado · 1 LG com modo desenvolvedor acabando · 2 LGs com app sumido' },
    // What is gone is told only for apps of the catalogue.
    { tvs: [lembrada('l3', '192.168.0.44', 'lg', { nome: 'Balcão', sumidos: [{ chave: 'antigo', versao: '1.0' }] })], resumo: '1 TV' },
  ];
  for (const caso of casos) {
    const pagina = await novaPagina(ambiente.navegador);
    await abrirComApi(pagina, ambiente.instalador, { '/api/lembradas': { tvs: caso.tvs } });
    await esperarAte(async () => (await pagina.locator('#tvs .tv').count()) === caso.tvs.length, 'os cartões lembrados');
    assert.equal(await pagina.locator('#resumoDasTVs').innerText(), caso.resumo);
    await pagina.fecharTudo();
  }
});

describe('o programa de verdade, reaberto com a mesma pasta de dados', { skip: temFakes ? false : 'fakes não achados (QRV_FAKES)' }, () => {
  let navegador, casa;
  const rodando = [];
  const REDE = '127.0.0.232/29';
  const PERFIL = ip => `roku@${ip},sem-ssdp,nome=Roku do balcão`;

  before(async () => {
    navegador = await abrirChromium();
    casa = await mkdtemp(join(tmpdir(), 'qrv-lembradas-'));
  });

  after(async () => {
    await navegador?.close();
    for (const p of rodando.reverse()) await p.parar();
    if (casa) await rm(casa, { recursive: true, force: true });
  });

  async function iniciar(oQue) {
    const p = await oQue();
    rodando.push(p);
    return p;
  }
  async function parar(p) {
    rodando.splice(rodando.indexOf(p), 1);
    await p.parar();
  }

  // A page of the running installer that keeps count of the searches it asked for.
  async function abrir(instalador) {
    const pagina = await novaPagina(navegador);
    pagina.buscas = 0;
    pagina.on('request', r => { if (/\/api\/procurar/.test(new URL(r.url()).pathname)) pagina.buscas += 1; });
    await pagina.goto(instalador.endereco);
    await pagina.locator('#apps .app, #apps p').first().waitFor({ timeout: 20000 });
    return pagina;
  }
  const enderecos = pagina => pagina.locator('#tvs .tv').evaluateAll(cs => cs.map(c => c.dataset.ip));

  test('mostra o cartão lembrado antes de qualquer busca, e a Roku que mudou de endereço segue um cartão só', async () => {
    const tvs = await iniciar(() => iniciarTVsFalsas([PERFIL('127.0.0.233')]));
    let instalador = await iniciar(() => iniciarInstalador({ rede: REDE, casa }));
    let pagina = await abrir(instalador);
    await procurarTVs(pagina);
    await cartaoDaTV(pagina, 'Roku do balcão').waitFor();
    assert.deepEqual(await enderecos(pagina), ['127.0.0.233']);
    await pagina.fecharTudo();
    await parar(instalador);
    await parar(tvs);

    // The same set, now at another address (a new DHCP lease), and the installer started again.
    await iniciar(() => iniciarTVsFalsas([PERFIL('127.0.0.237')]));
    instalador = await iniciar(() => iniciarInstalador({ rede: REDE, casa }));
    pagina = await abrir(instalador);
    const cartao = cartaoDaTV(pagina, 'Roku do balcão');
    await cartao.locator('.sabido').getByText(/^vista em \d\d\/\d\d\/\d{4}/).waitFor({ timeout: 10000 });
    assert.equal(pagina.buscas, 0, 'the card came from the store, not from a search');
    assert.deepEqual(await enderecos(pagina), ['127.0.0.233']);

    await procurarTVs(pagina);
    await esperarAte(async () => (await enderecos(pagina))[0] === '127.0.0.237', 'o cartão no endereço novo', 15000);
    assert.deepEqual(await enderecos(pagina), ['127.0.0.237']);
    assert.match(await cartao.locator('.detalhes').innerText(), /127\.0\.0\.237$/);
    assert.doesNotMatch(await cartao.locator('.sabido').innerText(), /não encontrada agora/);
    assert.equal(await pagina.locator('#resumoDasTVs').innerText(), '1 TV');
    await pagina.fecharTudo();
  });
});
