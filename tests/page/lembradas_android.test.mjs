// Remembered Android sets with nothing mocked: the real installer, the fake portal's packages, the
// fake adb as the tool and fake sets on loopback. A set that trusts this computer shows its apps'
// versions at page load without an install or a question on the set; a set that moved is one card
// again once its serial has been read at the new address.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { appendFile, mkdtemp, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  abrirChromium, cartaoDaTV, esperarAte, fakeAdb, iniciarInstalador, iniciarPortalFalso, iniciarTVsFalsas, novaPagina, procurarTVs,
  temFakes,
} from './apoio.mjs';

const ANTES = '127.0.0.242';
const DEPOIS = '127.0.0.243';
// One set, trusting this computer, with the same serial at either address. It announces nothing
// over SSDP: its serial is all that tells it is the same set.
const CENARIO = [ANTES, DEPOIS].map(ip => `aparelho ${ip}:5555 = autoriza\nserie ${ip}:5555 = 1A2B3C4D`).join('\n') + '\n';

describe('uma Android lembrada, de verdade', { skip: temFakes && fakeAdb ? false : 'fake-portal, fake-tvs ou fake-adb não achados' }, () => {
  let navegador, portal, tvs, instalador, pasta;
  const cenario = () => join(pasta, 'cenario');

  before(async () => {
    pasta = await mkdtemp(join(tmpdir(), 'qrv-android-lembrada-'));
    await symlink(fakeAdb, join(pasta, 'adb'));
    await writeFile(cenario(), CENARIO);
    navegador = await abrirChromium();
    portal = await iniciarPortalFalso();
    tvs = await iniciarTVsFalsas([`android@${ANTES},pronta,sem-ssdp`]);
    instalador = await iniciarInstalador({
      portal: portal.base, rede: '127.0.0.240/29', ambiente: { PATH: pasta + ':' + process.env.PATH, QRV_FAKE_ADB: cenario() },
    });
  });

  after(async () => {
    await navegador?.close();
    await instalador?.parar();
    await tvs?.parar();
    await portal?.parar();
    if (pasta) await rm(pasta, { recursive: true, force: true });
  });

  async function abrir() {
    const pagina = await novaPagina(navegador);
    // The look the page asks for at load, when it has Android cards (null when it asked for none).
    pagina.olhou = pagina.waitForResponse(r => new URL(r.url()).pathname.endsWith('/api/olhar-androids'), { timeout: 30000 })
      .catch(() => null);
    pagina.pedidos = [];
    pagina.on('request', r => { if (/\/api\//.test(new URL(r.url()).pathname)) pagina.pedidos.push(new URL(r.url()).pathname.replace(/^\/[0-9a-f]{32}/, '')); });
    await pagina.goto(instalador.endereco);
    await pagina.locator('#apps .app').first().waitFor({ timeout: 20000 });
    return pagina;
  }
  async function instalar(cartao) {
    await cartao.locator('button.instalar').click();
    await cartao.locator('button.instalar:enabled').waitFor({ timeout: 120000 });
    return cartao.locator('.registro p').allTextContents();
  }
  const registro = async () => (await readFile(cenario() + '.registro', 'utf8')).trim().split('\n');
  const enderecos = pagina => pagina.locator('#tvs .tv').evaluateAll(cs => cs.map(c => c.dataset.ip).sort());

  test('a versão trocada na TV aparece ao abrir a página, sem instalar nem perguntar nada na TV', async () => {
    let pagina = await abrir();
    await procurarTVs(pagina);
    const linhas = await instalar(cartaoDaTV(pagina, 'TV em ' + ANTES));
    assert.equal(linhas.at(-1), 'Pronto!', linhas.join('\n'));
    await pagina.fecharTudo();

    // The main app updated on the set itself (its store, a technician's adb), not by the installer.
    const apk = join(pasta, 'tv-novo.apk');
    await writeFile(apk, 'PK\x03\x04\npackage=br.com.bravelume.tv\nversionCode=330\nversionName=3.3.0\n');
    const fora = spawnSync(fakeAdb, ['-P', '15037', '-s', `${ANTES}:5555`, 'install', '-r', apk], { env: { ...process.env, QRV_FAKE_ADB: cenario() } });
    assert.equal(fora.status, 0, String(fora.stdout) + String(fora.stderr));

    const antes = (await registro()).length;
    pagina = await abrir();
    const sabido = cartaoDaTV(pagina, 'TV em ' + ANTES).locator('.sabido');
    await sabido.getByText(/Quorvanos na TV 3\.3\.0 \(publicada a 3\.2\.1\)/).waitFor({ timeout: 20000 });
    assert.ok(!pagina.pedidos.some(p => /procurar|instalar/.test(p)), pagina.pedidos.join(' '));
    const novos = (await registro()).slice(antes);
    assert.ok(novos.some(l => l.endsWith('shell getprop ro.serialno')), novos.join('\n'));
    assert.ok(!novos.some(l => /\b(pair|install|connect)\b/.test(l)), 'the look used the transport adb held: ' + novos.join('\n'));
    await pagina.fecharTudo();
  });

  test('a TV que mudou de endereço vira um cartão só depois de instalar no endereço novo', async () => {
    await tvs.parar();
    tvs = await iniciarTVsFalsas([`android@${DEPOIS},pronta,sem-ssdp`]);
    const pagina = await abrir();
    await procurarTVs(pagina);
    // A set at a new address is not connected to unasked: until an install there, two cards.
    await esperarAte(async () => (await enderecos(pagina)).length === 2, 'os dois cartões', 15000);
    const novo = pagina.locator(`#tvs .tv[data-ip="${DEPOIS}"]`);
    assert.match(await pagina.locator(`#tvs .tv[data-ip="${ANTES}"] .sabido`).innerText(), /^não encontrada agora/);
    const linhas = await instalar(novo);
    assert.equal(linhas.at(-1), 'Pronto!', linhas.join('\n'));
    await esperarAte(async () => (await enderecos(pagina)).length === 1, 'um cartão só', 15000);
    assert.deepEqual(await enderecos(pagina), [DEPOIS]);
    assert.doesNotMatch(await novo.locator('.sabido').innerText(), /não encontrada agora/);
    // The fake keeps each address's packages apart: the install at the new one put the published version there.
    assert.match(await novo.locator('.sabido').innerText(), /na TV: Quorvanos na TV 3\.2\.1 \(a mais nova\)/);
    assert.equal(await pagina.locator('#resumoDasTVs').innerText(), '1 TV');
    await pagina.fecharTudo();
  });

  test('uma TV que passou a perguntar ao ser olhada não é olhada de novo', async () => {
    const ip = '127.0.0.244';
    // The set takes the install's connect; from then on it asks (its authorisations were revoked).
    await appendFile(cenario(), `connect ${ip}:5555 = connected to ${ip}:5555\nconnect ${ip}:5555 = failed to authenticate to ${ip}:5555\n`);
    let pagina = await abrir();
    await pagina.getByPlaceholder('192.168.0.20').fill(ip);
    await pagina.locator('#tipo').selectOption('android');
    await pagina.getByRole('button', { name: 'Incluir' }).click();
    const linhas = await instalar(cartaoDaTV(pagina, 'TV em ' + ip));
    assert.equal(linhas.at(-1), 'Pronto!', linhas.join('\n'));
    await pagina.fecharTudo();
    // The set dropped the link (it slept, or someone disconnected it).
    const fora = spawnSync(fakeAdb, ['-P', '15037', 'disconnect', `${ip}:5555`], { env: { ...process.env, QRV_FAKE_ADB: cenario() } });
    assert.equal(fora.status, 0, String(fora.stdout) + String(fora.stderr));

    const antes = (await registro()).length;
    for (let vez = 0; vez < 2; vez += 1) {
      pagina = await abrir();
      assert.ok(await pagina.olhou, 'the page asked for the look');
      await pagina.fecharTudo();
    }
    const novos = (await registro()).slice(antes);
    assert.deepEqual(novos.filter(l => l.includes(ip)).map(l => l.replace('-P 15037 ', '')),
      [`-s ${ip}:5555 get-state`, `connect ${ip}:5555`, `-s ${ip}:5555 get-state`, `disconnect ${ip}:5555`],
      'asked once, dropped at once, and left alone at the next page load');
  });
});
