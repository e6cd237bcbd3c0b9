// The browser window the installer opens itself: the page address, which carries the secret, is
// in no process's command line, where every local user could read it.
import assert from 'node:assert/strict';
import { chmod, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { chromium } from 'playwright-core';
import { esperarAte, iniciarInstalador } from './apoio.mjs';

async function portaLivre() {
  const servidor = createServer();
  await new Promise(resolve => servidor.listen(0, '127.0.0.1', resolve));
  const { port } = servidor.address();
  await new Promise(resolve => servidor.close(resolve));
  return port;
}

// Every command line on the machine, as another user reads them.
async function linhasDeComando() {
  const linhas = new Map();
  for (const nome of await readdir('/proc')) {
    if (!/^\d+$/.test(nome)) continue;
    try {
      linhas.set(nome, (await readFile(`/proc/${nome}/cmdline`, 'latin1')).split('\0').join(' '));
    } catch {
      // The process ended meanwhile.
    }
  }
  return linhas;
}

test('depois de abrir a janela, nenhuma linha de comando tem o segredo da página', async () => {
  const pasta = await mkdtemp(join(tmpdir(), 'qrv-navegador-'));
  const depuracao = await portaLivre();
  // The browser the installer starts: the page tests' Chromium, with a port to look into it.
  const navegador = join(pasta, 'navegador');
  await writeFile(navegador, `#!/bin/sh
echo $$ > '${pasta}/pid'
exec /usr/bin/chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \\
  --disable-component-update --disable-sync --disable-quic --user-data-dir='${pasta}/perfil' \\
  --remote-debugging-port=${depuracao} "$@"
`);
  await chmod(navegador, 0o755);
  const instalador = await iniciarInstalador({ ambiente: { QRV_NAVEGADOR: navegador } });
  let conectado;
  try {
    const segredo = new URL(instalador.endereco).pathname.split('/')[1];
    assert.match(segredo, /^[0-9a-f]{32}$/);

    // The window reaches the page and shows it.
    await esperarAte(async () => {
      conectado = await chromium.connectOverCDP(`http://127.0.0.1:${depuracao}`).catch(() => null);
      return conectado;
    }, 'o navegador abrir', 30000);
    let aberta;
    await esperarAte(() => {
      aberta = conectado.contexts().flatMap(c => c.pages()).find(p => p.url() === instalador.endereco);
      return aberta;
    }, 'a janela chegar à página', 30000);
    await aberta.getByRole('heading', { name: 'Instalador das Plataformas em TV dos Quorvanos' }).waitFor();

    const linhas = await linhasDeComando();
    const pid = (await readFile(join(pasta, 'pid'), 'utf8')).trim();
    assert.match(linhas.get(pid) ?? '', /--app=file:\/\/\S*abrir\.html/, 'the browser found is the one the installer started');
    const comSegredo = [...linhas].filter(([, linha]) => linha.includes(segredo));
    assert.deepEqual(comSegredo, []);
  } finally {
    await conectado?.close().catch(() => {});
    const pid = await readFile(join(pasta, 'pid'), 'utf8').catch(() => '');
    if (pid.trim()) {
      try { process.kill(Number(pid), 'SIGTERM'); } catch { /* already gone */ }
    }
    // The browser is the installer's child: once the installer is gone it is reaped as soon as
    // it ends.
    await instalador.parar();
    if (pid.trim()) {
      // Chromium writes its profile while it shuts down: removing the folder before it is gone
      // fails with ENOTEMPTY.
      await esperarAte(() => {
        try { process.kill(Number(pid), 0); return false; } catch { return true; }
      }, 'o navegador acabar', 30000).catch(() => {});
    }
    // Its helper processes may outlive it by a moment.
    await rm(pasta, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
});
