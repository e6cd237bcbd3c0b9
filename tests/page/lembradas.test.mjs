// The remembered televisions on the page: shown before any search with what the installer knows
// of each, kept through searches (a set at a new address stays one card), and forgotten on request.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  abrirChromium, abrirComApi, cartaoDaTV, esperarAte, fakeLG, iniciarInstalador, iniciarLGFalsa, iniciarPortalFalso,
  iniciarTVsFalsas, novaPagina, procurarTVs, temFakes, tv, usarNavegadorEInstalador, zerarLGFalsa,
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

// The whole gone-app flow with nothing mocked: the real installer, the fake portal's two LG
// packages and a fake LG set (OpenSSH's sshd: root only) that is reset between installs.
const comLG = temFakes && Boolean(fakeLG) && process.getuid?.() === 0;
describe('uma LG zerada, de verdade', { skip: comLG ? false : 'fake-portal, fake-lg ou root faltando' }, () => {
  let navegador, portal, lg, instalador, pasta;
  const IP = '127.0.0.226';

  before(async () => {
    pasta = await mkdtemp(join(tmpdir(), 'qrv-zerada-'));
    // The LG install schedules its renewal; a stand-in keeps the test away from this machine's own
    // user session manager.
    await writeFile(join(pasta, 'systemctl'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
    navegador = await abrirChromium();
    portal = await iniciarPortalFalso();
    lg = await iniciarLGFalsa(IP, ['senha=QWERTY']);
    instalador = await iniciarInstalador({ portal: portal.base, rede: '127.0.0.227/32', ambiente: { PATH: pasta + ':' + process.env.PATH } });
  });

  after(async () => {
    await navegador?.close();
    await instalador?.parar();
    await lg?.parar();
    await portal?.parar();
    if (pasta) await rm(pasta, { recursive: true, force: true });
  });

  const marcar = async (pagina, chaves) => {
    for (const caixa of await pagina.locator('#apps input[type=checkbox]').all()) {
      if (chaves.includes(await caixa.getAttribute('value'))) await caixa.check();
      else await caixa.uncheck();
    }
  };
  const terminar = async cartao => {
    await cartao.locator('button.instalar:enabled').waitFor({ timeout: 120000 });
    return cartao.locator('.registro p').allTextContents();
  };

  test('o app que sumiu da LG aparece no cartão e no resumo, e "Instalar de novo" põe só ele de volta', async () => {
    const pagina = await novaPagina(navegador);
    const pedidos = [];
    pagina.on('request', r => { if (new URL(r.url()).pathname.endsWith('/api/instalar')) pedidos.push(JSON.parse(r.postData())); });
    await pagina.goto(instalador.endereco);
    await pagina.locator('#apps .app').first().waitFor({ timeout: 20000 });
    await pagina.getByPlaceholder('192.168.0.20').fill(IP);
    await pagina.locator('#tipo').selectOption('lg');
    await pagina.getByRole('button', { name: 'Incluir' }).click();
    const cartao = cartaoDaTV(pagina, 'TV em ' + IP);
    const sumiu = cartao.locator('.sabido .sumiu');

    // Both LG apps go on the set.
    await marcar(pagina, ['tv', 'fila']);
    await cartao.getByPlaceholder('Senha da TV', { exact: true }).fill('QWERTY');
    await cartao.locator('button.instalar').click();
    let linhas = await terminar(cartao);
    assert.equal(linhas.at(-1), 'Pronto!', linhas.join('\n'));
    await cartao.locator('.sabido').getByText('na TV: Quorvanos na TV 3.2.1 (a mais nova), Quorvanos Fila 2.0.3 (a mais nova)').waitFor();
    assert.equal(await sumiu.count(), 0);

    // The set is reset; the next install, of the other app alone, finds the main app gone.
    await zerarLGFalsa(lg);
    await marcar(pagina, ['fila']);
    await cartao.locator('button.instalar').click();
    linhas = await terminar(cartao);
    assert.equal(linhas.at(-1), 'Pronto!', linhas.join('\n'));
    await sumiu.waitFor();
    assert.equal(await sumiu.innerText(), 'sumiu desta TV: Quorvanos na TV 3.2.1 (a TV foi zerada ou o modo desenvolvedor acabou)');
    assert.equal(await pagina.locator('#resumoDasTVs').innerText(), '1 TV · 1 LG com app sumido');

    // "Instalar de novo" installs just what is gone, with the ticks left as they were.
    await cartao.locator('.sabido').getByRole('button', { name: 'Instalar de novo' }).click();
    linhas = await terminar(cartao);
    assert.equal(linhas.at(-1), 'Pronto!', linhas.join('\n'));
    assert.ok(linhas.some(l => /^Quorvanos na TV: o app ainda não está instalado/.test(l)), linhas.join('\n'));
    assert.ok(!linhas.some(l => /Fila/.test(l)), 'only the gone app was installed: ' + linhas.join('\n'));
    await sumiu.waitFor({ state: 'detached' });
    assert.equal(await pagina.locator('#resumoDasTVs').innerText(), '1 TV');
    assert.deepEqual(pedidos.map(p => p.Apps), [['tv', 'fila'], ['fila'], ['tv']]);
    assert.deepEqual(await pagina.locator('#apps input[type=checkbox]:checked').evaluateAll(cs => cs.map(c => c.value)), ['fila']);
    await pagina.fecharTudo();
  });
});
