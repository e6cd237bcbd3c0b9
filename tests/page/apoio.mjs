// Shared helpers of the page tests: the browser, the installer as a process, the fake portal and
// fake televisions as processes, API answers served from the test, and screenshots.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const pastaDeSaida = fileURLToPath(new URL('./saida/', import.meta.url));

// Every route the page calls, relative to the secret prefix.
export const ROTAS = ['/api/apps', '/api/versoes', '/api/procurar', '/api/instalar', '/api/andamento', '/api/atualizar-se',
  '/api/vivo', '/api/fechar'];

export async function abrirChromium() {
  // launch() gives the browser a fresh profile folder of its own and removes it on close.
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-quic'],
  });
}

// Resolves with the first capture group of the first line of the stream that matches, or fails
// after the limit with what the process said.
function esperarLinha(filho, padrao, limiteMs, nome) {
  return new Promise((resolve, reject) => {
    const linhas = createInterface({ input: filho.stdout });
    const vistas = [];
    const relogio = setTimeout(() => reject(new Error(`${nome} não disse ${padrao} em ${limiteMs} ms: ${vistas.join(' | ')}`)), limiteMs);
    linhas.on('line', linha => {
      vistas.push(linha);
      const achado = linha.match(padrao);
      if (achado) {
        clearTimeout(relogio);
        resolve(achado[1] ?? achado[0]);
      }
    });
    filho.once('exit', codigo => {
      clearTimeout(relogio);
      reject(new Error(`${nome} saiu com ${codigo} antes de dizer ${padrao}: ${vistas.join(' | ')}`));
    });
  });
}

function processo(caminho, args, env, nome) {
  const filho = spawn(caminho, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let erros = '';
  filho.stderr.on('data', pedaco => { erros += pedaco; });
  const saiu = new Promise(resolve => filho.once('exit', (codigo, sinal) => resolve({ codigo, sinal })));
  return {
    filho, saiu, nome,
    erros: () => erros,
    async parar() {
      if (filho.exitCode === null && filho.signalCode === null) filho.kill('SIGTERM');
      await saiu;
    },
  };
}

// The installer as a user meets it, with its data folder in a temporary place, no browser window of
// its own and the given portal (port 9 on loopback refuses at once: the built-in fallbacks).
// `ambiente` adds variables (a search path with the fake adb, its scenario). `casa` reuses the home
// folder of an earlier run (a restart); the caller then removes it.
export async function iniciarInstalador({ portal = 'http://127.0.0.1:9', rede, ambiente = {}, casa: dada } = {}) {
  const binario = process.env.QRV_BINARIO;
  if (!binario) throw new Error('QRV_BINARIO não está definido: rode pelo scripts/test');
  const casa = dada ?? await mkdtemp(join(tmpdir(), 'qrv-pagina-'));
  const env = { HOME: casa, XDG_DATA_HOME: join(casa, 'dados'), QRV_NAVEGADOR: 'nenhum', QRV_PORTAL: portal };
  // A renewal started by an LG install never reaches LG's real session service.
  env.QRV_SESSAO_LG = 'http://127.0.0.1:9';
  // Without a network of its own a test still never sweeps the machine's real networks.
  env.QRV_REDE = rede || '127.0.0.254/32';
  const p = processo(binario, [], { ...env, ...ambiente }, 'quorvanos-tv');
  try {
    p.endereco = await esperarLinha(p.filho, /aberto em (http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/)$/, 15000, p.nome);
  } catch (falha) {
    await p.parar();
    throw falha;
  }
  p.origem = new URL(p.endereco).origin;
  p.casa = casa;
  const parar = p.parar;
  p.parar = async () => {
    await parar();
    if (!dada) await rm(casa, { recursive: true, force: true });
  };
  return p;
}

// fake-portal: prints its base address, then serves the catalogue, versions and icons.
export async function iniciarPortalFalso(args = []) {
  const p = processo(fakePortal, args, {}, 'fake-portal');
  p.base = await esperarLinha(p.filho, /^(http:\/\/127\.0\.0\.\d+:\d+)$/, 10000, p.nome);
  return p;
}

// fake-tvs: one argument per device, "TIPO@ENDERECO[,opcao...]"; prints "fake-tvs pronto".
export async function iniciarTVsFalsas(perfis) {
  const p = processo(fakeTVs, perfis, {}, 'fake-tvs');
  await esperarLinha(p.filho, /^fake-tvs pronto$/, 10000, p.nome);
  return p;
}

// Each fake program is named by its own variable, or found in the folder QRV_FAKES names.
function programaFalso(variavel, nome) {
  const caminho = process.env[variavel] || (process.env.QRV_FAKES ? join(process.env.QRV_FAKES, nome) : '');
  return caminho && existsSync(caminho) ? caminho : '';
}
const fakePortal = programaFalso('QRV_FAKE_PORTAL', 'fake-portal');
const fakeTVs = programaFalso('QRV_FAKE_TVS', 'fake-tvs');
export const fakeAdb = programaFalso('QRV_FAKE_ADB_PROGRAMA', 'fake-adb');
export const fakeLG = programaFalso('QRV_FAKE_LG', 'fake-lg');

// fake-lg: one LG set (key server and OpenSSH's sshd) on the address; prints "fake-lg pronto".
export async function iniciarLGFalsa(endereco, opcoes = []) {
  const p = processo(fakeLG, [endereco, ...opcoes], {}, 'fake-lg');
  await esperarLinha(p.filho, /^fake-lg pronto$/, 20000, p.nome);
  return p;
}

// fake-lg's reset (SIGUSR1): resolves once the set has lost every developer app.
export async function zerarLGFalsa(p) {
  const zerada = esperarLinha(p.filho, /^fake-lg zerada$/, 10000, p.nome);
  p.filho.kill('SIGUSR1');
  await zerada;
}
export const temFakes = Boolean(fakePortal && fakeTVs);

export async function novaPagina(navegador, { largura = 1280, altura = 900, esquema = 'light' } = {}) {
  const contexto = await navegador.newContext({ viewport: { width: largura, height: altura }, colorScheme: esquema });
  const pagina = await contexto.newPage();
  pagina.fecharTudo = () => contexto.close();
  return pagina;
}

function rotaDaApi(rota) {
  return url => url.pathname.endsWith(rota) && /^\/[0-9a-f]{32}\/api\//.test(url.pathname);
}

// Answers API routes from the test: each value is a JSON answer, or a function of the request
// that returns one, or {status, texto} for a plain-text error answer as the installer writes them.
// Every request that reached a route is kept in the returned list.
// A test that answers the single-answer search makes the progressive one absent, as an installer
// that cannot start it: the page then falls back to the single answer.
export async function servirApi(pagina, respostas) {
  if ('/api/procurar' in respostas && !('/api/procurar-aos-poucos' in respostas)) {
    respostas = { '/api/procurar-aos-poucos': { status: 404, texto: '404 page not found' }, ...respostas };
  }
  const pedidos = [];
  for (const [rota, resposta] of Object.entries(respostas)) {
    await pagina.route(rotaDaApi(rota), async route => {
      const pedido = route.request();
      pedidos.push({ rota, metodo: pedido.method(), url: pedido.url(), cabecalhos: await pedido.allHeaders(), corpo: pedido.postData() });
      const valor = typeof resposta === 'function' ? await resposta(pedido) : resposta;
      if (valor && valor.status) {
        await route.fulfill({ status: valor.status, contentType: 'text/plain; charset=utf-8', body: valor.texto + '\n' });
      } else {
        await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(valor) + '\n' });
      }
    });
  }
  return pedidos;
}

// A task as the installer keeps it: started by `rota` (install or self-update), it answers the
// progress route with the given states one poll after the other, staying on the last one.
// Each state is {linhas, fim, ok}, the shape of the progress answer.
export async function tarefaFalsa(pagina, rota, estados, { id = '0a1b2c3d1733000000000000001' } = {}) {
  let proximo = 0;
  const pedidos = await servirApi(pagina, {
    [rota]: { id },
    '/api/andamento': pedido => {
      if (new URL(pedido.url()).searchParams.get('id') !== id) return { status: 404, texto: '?' };
      const estado = estados[Math.min(proximo, estados.length - 1)];
      proximo += 1;
      return estado;
    },
  });
  return {
    pedidos,
    corpos: () => pedidos.filter(p => p.rota === rota).map(p => JSON.parse(p.corpo)),
    consultas: () => pedidos.filter(p => p.rota === '/api/andamento').length,
  };
}

export function estado(linhas, { fim = false, ok = false } = {}) {
  return { linhas, fim, ok };
}

// A route whose answer waits until the test releases it, to look at the page in between.
export function respostaPresa(valor) {
  let soltar;
  const solta = new Promise(resolve => { soltar = resolve; });
  return { resposta: async () => { await solta; return valor; }, soltar: () => soltar() };
}

export async function foto(pagina, nome) {
  await mkdir(pastaDeSaida, { recursive: true });
  await pagina.screenshot({ path: join(pastaDeSaida, nome + '.png'), fullPage: true, animations: 'disabled' });
}

// Small icons as data addresses, so that routed catalogues load nothing from any network.
function iconeSVG(letra, fundo) {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48"><rect width="48" height="48" fill="${fundo}"/>` +
    `<text x="24" y="32" font-size="24" text-anchor="middle" fill="#fff" font-family="sans-serif">${letra}</text></svg>`;
  return 'data:image/svg+xml,' + encodeURIComponent(svg);
}

export function app(chave, campos = {}) {
  return { chave, nome: '', resumo: '', pacote: 'br.com.bravelume.' + chave, versao: '', numero: 0, cor: '', icone: '', baixar: '',
    dica: '', lg: false, ipk: '', ...campos };
}

export const CATALOGO = {
  apps: [
    app('tv', { nome: 'Quorvanos na TV', resumo: 'O cardápio e as promoções da loja na TV.', versao: '3.2.1', numero: 321,
      cor: '#1f6feb', icone: iconeSVG('Q', '#1f6feb'), lg: true, ipk: 'http://127.0.0.1:9/tv.ipk' }),
    app('pequenos', { nome: 'Quorvanos Pequenos', resumo: 'Desenhos e jogos para as crianças da loja.', versao: '1.4.0', numero: 140,
      cor: '#e3a008', icone: iconeSVG('P', '#e3a008') }),
    app('fila', { nome: 'Quorvanos Fila', resumo: 'Chamada de senhas na TV.', versao: '2.0.3', numero: 203, cor: '#0e9f6e',
      icone: iconeSVG('F', '#0e9f6e'), lg: true, ipk: 'http://127.0.0.1:9/fila.ipk' }),
  ],
};

export const VERSOES = { instalador: '1.9', nova: '', publicada: '1.9', android: '3.2.1', lg: '3.2', roku: '3.2 (Roku)' };

export function tv(ip, tipo, campos = {}) {
  return { ip, nome: 'TV em ' + ip, marca: '', modelo: '', tipo, pronta: false, portas: null, ...campos };
}

export const TVS = [
  tv('192.168.0.20', 'roku', { nome: 'Sala', marca: 'TCL', modelo: '43S5200', pronta: true, portas: [8060] }),
  tv('192.168.0.21', 'lg', { nome: 'LG webOS TV', marca: 'LG Electronics', modelo: '43UN7300', pronta: true, portas: [3000, 3001, 9922] }),
  tv('192.168.0.22', 'android', { nome: 'Sony Bravia', marca: 'Sony', modelo: 'KD-55X80J', portas: [8008, 8009] }),
  tv('192.168.0.23', 'samsung', { nome: 'Samsung TV', marca: 'Samsung', modelo: 'UN50TU8000', portas: [8001, 8002] }),
  tv('192.168.0.24', 'whale', { nome: 'EFL Whale', marca: 'EFL', modelo: 'W43' }),
  tv('192.168.0.25', 'android', { nome: 'TV em 192.168.0.25', pronta: true, portas: [5555] }),
];

// Opens the installer's page with the given API answers served from the test, and waits until
// the catalogue tiles are drawn.
export async function abrirComApi(pagina, instalador, respostas = {}) {
  const pedidos = await servirApi(pagina, { '/api/apps': CATALOGO, '/api/versoes': VERSOES, ...respostas });
  await pagina.goto(instalador.endereco);
  await pagina.locator('#apps .app, #apps p').first().waitFor();
  return pedidos;
}

export async function procurarTVs(pagina) {
  await pagina.locator('#procurar').click();
  await pagina.locator('#procurar:enabled', { hasText: 'Procurar de novo' }).waitFor();
}

export function cartaoDaTV(pagina, nome) {
  const exato = new RegExp('^' + nome.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$');
  return pagina.locator('#tvs .tv').filter({ has: pagina.locator('.topo b', { hasText: exato }) });
}

// Waits for a condition on the test's side (requests seen by a route, a process's exit).
export async function esperarAte(condicao, oQue, limiteMs = 5000) {
  const fim = Date.now() + limiteMs;
  while (!(await condicao())) {
    if (Date.now() > fim) throw new Error('não aconteceu: ' + oQue);
    await new Promise(r => setTimeout(r, 20));
  }
}

// One browser and one installer for all the tests of a file, closed when the file ends.
export function usarNavegadorEInstalador(opcoes) {
  const ambiente = {};
  before(async () => {
    ambiente.navegador = await abrirChromium();
    ambiente.instalador = await iniciarInstalador(opcoes);
  });
  after(async () => {
    await ambiente.navegador?.close();
    await ambiente.instalador?.parar();
  });
  return ambiente;
}
