// Installs from the page with nothing mocked: the real installer, the fake portal's packages, a
// fake Android set reached through the fake adb, a fake Roku with its developer installer and a
// fake LG set whose SSH service is OpenSSH's sshd (root only), added by address.
import assert from 'node:assert/strict';
import { mkdtemp, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  abrirChromium, cartaoDaTV, fakeAdb, fakeLG, foto, iniciarInstalador, iniciarLGFalsa, iniciarPortalFalso, iniciarTVsFalsas,
  novaPagina, procurarTVs, temFakes,
} from './apoio.mjs';

// One set that takes the connection on 5555, and one that must be paired (code 123456 on 37123).
const CENARIO = [
  'connect 127.0.0.202:5555 = connected to 127.0.0.202:5555',
  'get-state 127.0.0.202:5555 = device',
  'pair 127.0.0.203:37123 123456 = Successfully paired to 127.0.0.203:37123 [guid=adb-1A2B3C-xyz]',
].join('\n') + '\n';

const comLG = Boolean(fakeLG) && process.getuid?.() === 0;
const pular = temFakes && fakeAdb ? false : 'fake-portal, fake-tvs ou fake-adb não achados (QRV_FAKES)';

describe('instalações de verdade contra TVs falsas', { skip: pular }, () => {
  let navegador, portal, tvs, lg, instalador, pasta;

  before(async () => {
    pasta = await mkdtemp(join(tmpdir(), 'qrv-adb-'));
    await symlink(fakeAdb, join(pasta, 'adb'));
    await writeFile(join(pasta, 'cenario'), CENARIO);
    // The LG install schedules its renewal; a stand-in keeps the test away from this machine's own
    // user session manager.
    await writeFile(join(pasta, 'systemctl'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
    navegador = await abrirChromium();
    portal = await iniciarPortalFalso();
    tvs = await iniciarTVsFalsas([
      'roku@127.0.0.201,pronta,sem-ssdp,nome=Roku da sala',
      'android@127.0.0.202,pronta,nome=Android da loja',
      'android@127.0.0.203,nome=Android novo',
    ]);
    if (comLG) lg = await iniciarLGFalsa('127.0.0.205', ['senha=QWERTY']);
    instalador = await iniciarInstalador({
      portal: portal.base, rede: '127.0.0.200/29',
      ambiente: { PATH: pasta + ':' + process.env.PATH, QRV_FAKE_ADB: join(pasta, 'cenario') },
    });
  });

  after(async () => {
    await navegador?.close();
    await instalador?.parar();
    await tvs?.parar();
    await lg?.parar();
    await portal?.parar();
    if (pasta) await rm(pasta, { recursive: true, force: true });
  });

  async function abrir(esquema = 'light') {
    const pagina = await novaPagina(navegador, { esquema });
    await pagina.goto(instalador.endereco);
    await pagina.locator('#apps .app').first().waitFor({ timeout: 20000 });
    await procurarTVs(pagina);
    return pagina;
  }

  async function comecar(pagina, nome, campos) {
    const cartao = cartaoDaTV(pagina, nome);
    for (const [campo, valor] of Object.entries(campos)) await cartao.getByPlaceholder(campo, { exact: true }).fill(valor);
    await cartao.getByRole('button', { name: 'Instalar' }).click();
    return cartao;
  }

  async function terminar(cartao) {
    await cartao.locator('button.instalar:enabled').waitFor({ timeout: 120000 });
    return cartao.locator('.registro p').allTextContents();
  }

  // The sweep finds the LG set by its developer-mode ports; a user adds it by address when it does
  // not. Only the main app has its package on the fake set.
  async function incluirLG(pagina) {
    if (await cartaoDaTV(pagina, 'TV em 127.0.0.205').count() === 0) {
      await pagina.getByPlaceholder('192.168.0.20').fill('127.0.0.205');
      await pagina.locator('#tipo').selectOption('lg');
      await pagina.getByRole('button', { name: 'Incluir' }).click();
    }
    for (const nome of ['Quorvanos Pequenos', 'Quorvanos Fila']) {
      await pagina.locator('#apps .app', { hasText: nome }).locator('input').uncheck();
    }
  }

  async function instalarPelaPagina(nome, campos, esquema = 'light') {
    const pagina = await abrir(esquema);
    if (nome === 'TV em 127.0.0.205') await incluirLG(pagina);
    const cartao = await comecar(pagina, nome, campos);
    return { pagina, cartao, linhas: await terminar(cartao) };
  }

  // A refused password first: once the app is on the set, the same version is not sent again.
  const casos = [
    { nome: 'Android da loja', campos: {}, ultima: 'Pronto!', foto: 'android-pronto' },
    { nome: 'Android novo', campos: { Porta: '37123', Código: '654321' }, ultima: /^Não deu: /, dica: true, foto: 'android-codigo-errado' },
    { nome: 'Roku da sala', campos: { 'Senha da TV': 'errada' }, ultima: /^Não deu: .*senha/, foto: 'roku-senha-errada' },
    { nome: 'Roku da sala', campos: { 'Senha da TV': '1234' }, ultima: 'Pronto!', foto: 'roku-pronto' },
    { nome: 'TV em 127.0.0.205', campos: { 'Senha da TV': 'ERRADA' }, lg: true, foto: 'lg-senha-errada',
      // The key is checked once, before any download, and its refusal is the cause.
      ultima: 'Não deu: a senha não confere: use as 6 letras que aparecem no app Developer Mode da TV' },
    { nome: 'TV em 127.0.0.205', campos: { 'Senha da TV': 'qwerty' }, lg: true, ultima: 'Pronto!', foto: 'lg-pronto' },
  ];
  for (const caso of casos) {
    if (caso.lg && !comLG) continue;
    const errado = /errad/i.test(caso.campos['Senha da TV'] ?? '') || caso.campos.Código;
    test(`${caso.nome}${errado ? ' com dados errados' : ''}: termina com ${caso.ultima}`, async () => {
      for (const esquema of ['light', 'dark']) {
        const { pagina, cartao, linhas } = await instalarPelaPagina(caso.nome, caso.campos, esquema);
        const ultima = linhas.at(-1);
        if (typeof caso.ultima === 'string') assert.equal(ultima, caso.ultima, linhas.join('\n'));
        else assert.match(ultima, caso.ultima, linhas.join('\n'));
        assert.ok(linhas.length > 1, 'the installer reported its steps: ' + linhas.join('\n'));
        if (caso.linha) assert.ok(linhas.includes(caso.linha), linhas.join('\n'));
        if (caso.dica) assert.equal(await cartao.locator('details.parear').evaluate(d => d.open), true);
        await foto(pagina, `${caso.foto}-${esquema}`);
        await pagina.fecharTudo();
      }
    });
  }

  test('uma Android e uma LG instalando ao mesmo tempo terminam as duas com "Pronto!"', { skip: comLG ? false : 'sem fake-lg ou sem root' }, async () => {
    const pagina = await abrir();
    await incluirLG(pagina);
    const android = await comecar(pagina, 'Android da loja', {});
    const lgCartao = await comecar(pagina, 'TV em 127.0.0.205', { 'Senha da TV': 'QWERTY' });
    const [linhasAndroid, linhasLG] = await Promise.all([terminar(android), terminar(lgCartao)]);
    assert.equal(linhasAndroid.at(-1), 'Pronto!', linhasAndroid.join('\n'));
    assert.equal(linhasLG.at(-1), 'Pronto!', linhasLG.join('\n'));
    await pagina.fecharTudo();
  });
});
