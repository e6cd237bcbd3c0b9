// Installs from the page with nothing mocked: the real installer, the fake portal's packages, a
// fake Android set reached through the fake adb and a fake Roku with its developer installer.
import assert from 'node:assert/strict';
import { mkdtemp, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  abrirChromium, cartaoDaTV, fakeAdb, foto, iniciarInstalador, iniciarPortalFalso, iniciarTVsFalsas, novaPagina,
  procurarTVs, temFakes,
} from './apoio.mjs';

// One set that takes the connection on 5555, and one that must be paired (code 123456 on 37123).
const CENARIO = [
  'connect 127.0.0.202:5555 = connected to 127.0.0.202:5555',
  'get-state 127.0.0.202:5555 = device',
  'pair 127.0.0.203:37123 123456 = Successfully paired to 127.0.0.203:37123 [guid=adb-1A2B3C-xyz]',
].join('\n') + '\n';

const pular = temFakes && fakeAdb ? false : 'fake-portal, fake-tvs ou fake-adb não achados (QRV_FAKES)';

describe('instalações de verdade contra TVs falsas', { skip: pular }, () => {
  let navegador, portal, tvs, instalador, pasta;

  before(async () => {
    pasta = await mkdtemp(join(tmpdir(), 'qrv-adb-'));
    await symlink(fakeAdb, join(pasta, 'adb'));
    await writeFile(join(pasta, 'cenario'), CENARIO);
    navegador = await abrirChromium();
    portal = await iniciarPortalFalso();
    tvs = await iniciarTVsFalsas([
      'roku@127.0.0.201,pronta,sem-ssdp,nome=Roku da sala',
      'android@127.0.0.202,pronta,sem-ssdp,nome=Android da loja',
      'android@127.0.0.203,sem-ssdp,nome=Android novo',
    ]);
    instalador = await iniciarInstalador({
      portal: portal.base, rede: '127.0.0.200/29',
      ambiente: { PATH: pasta + ':' + process.env.PATH, QRV_FAKE_ADB: join(pasta, 'cenario') },
    });
  });

  after(async () => {
    await navegador?.close();
    await instalador?.parar();
    await tvs?.parar();
    await portal?.parar();
    if (pasta) await rm(pasta, { recursive: true, force: true });
  });

  async function instalarPelaPagina(nome, campos, esquema = 'light') {
    const pagina = await novaPagina(navegador, { esquema });
    await pagina.goto(instalador.endereco);
    await pagina.locator('#apps .app').first().waitFor({ timeout: 20000 });
    await procurarTVs(pagina);
    const cartao = cartaoDaTV(pagina, nome);
    for (const [campo, valor] of Object.entries(campos)) await cartao.getByPlaceholder(campo, { exact: true }).fill(valor);
    await cartao.getByRole('button', { name: 'Instalar' }).click();
    await cartao.locator('button.instalar:enabled').waitFor({ timeout: 90000 });
    const linhas = await cartao.locator('.registro p').allInnerTexts();
    return { pagina, cartao, linhas };
  }

  // A refused password first: once the app is on the set, the same version is not sent again.
  const casos = [
    { nome: 'Android da loja', campos: {}, ultima: 'Pronto!', foto: 'android-pronto' },
    { nome: 'Android novo', campos: { Porta: '37123', Código: '654321' }, ultima: /^Não deu: /, dica: true, foto: 'android-codigo-errado' },
    { nome: 'Roku da sala', campos: { 'Senha da TV': 'errada' }, ultima: /^Não deu: .*senha/, foto: 'roku-senha-errada' },
    { nome: 'Roku da sala', campos: { 'Senha da TV': '1234' }, ultima: 'Pronto!', foto: 'roku-pronto' },
  ];
  for (const caso of casos) {
    test(`${caso.nome}${caso.campos['Senha da TV'] === 'errada' || caso.campos.Código ? ' com dados errados' : ''}: termina com ${caso.ultima}`, async () => {
      for (const esquema of ['light', 'dark']) {
        const { pagina, cartao, linhas } = await instalarPelaPagina(caso.nome, caso.campos, esquema);
        const ultima = linhas.at(-1);
        if (typeof caso.ultima === 'string') assert.equal(ultima, caso.ultima, linhas.join('\n'));
        else assert.match(ultima, caso.ultima, linhas.join('\n'));
        assert.ok(linhas.length > 1, 'the installer reported its steps: ' + linhas.join('\n'));
        if (caso.dica) assert.equal(await cartao.locator('details.parear').evaluate(d => d.open), true);
        await foto(pagina, `${caso.foto}-${esquema}`);
        await pagina.fecharTudo();
      }
    });
  }
});
