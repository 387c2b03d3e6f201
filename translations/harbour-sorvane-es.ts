<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es" sourcelanguage="en">
<context>
    <name>AccountPage</name>
    <message>
        <source>Account</source>
        <translation>Cuenta</translation>
    </message>
    <message>
        <source>Welcome</source>
        <translation>Bienvenida</translation>
    </message>
    <message>
        <source>Your account is ready. Logging in…</source>
        <translation>Tu cuenta está lista. Iniciando sesión…</translation>
    </message>
    <message>
        <source>Preferences saved.</source>
        <translation>Preferencias guardadas.</translation>
    </message>
    <message>
        <source>Logged in as %1.</source>
        <translation>Sesión iniciada como %1.</translation>
    </message>
    <message>
        <source>You are logged in.</source>
        <translation>Has iniciado sesión.</translation>
    </message>
    <message>
        <source>Sorvane turns web pages into short summaries you can read, speed-read or listen to. Log in or create an account on the summarizer service.</source>
        <translation>Sorvane convierte páginas web en resúmenes breves que puedes leer, leer a alta velocidad o escuchar. Inicia sesión o crea una cuenta en el servicio de resúmenes.</translation>
    </message>
    <message>
        <source>User name</source>
        <translation>Nombre de usuario</translation>
    </message>
    <message>
        <source>Your user name</source>
        <translation>Tu nombre de usuario</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Contraseña</translation>
    </message>
    <message>
        <source>Your password</source>
        <translation>Tu contraseña</translation>
    </message>
    <message>
        <source>Log in</source>
        <translation>Iniciar sesión</translation>
    </message>
    <message>
        <source>Create account</source>
        <translation>Crear cuenta</translation>
    </message>
    <message>
        <source>Preferred summary language (two letters, such as en or de; empty for the original)</source>
        <translation>Idioma preferido de los resúmenes (dos letras, como es o de; vacío para el original)</translation>
    </message>
    <message>
        <source>Suggest articles to me</source>
        <translation>Sugerirme artículos</translation>
    </message>
    <message>
        <source>Save preferences</source>
        <translation>Guardar preferencias</translation>
    </message>
    <message>
        <source>Log out</source>
        <translation>Cerrar sesión</translation>
    </message>
    <message>
        <source>Go to the library</source>
        <translation>Ir a la biblioteca</translation>
    </message>
    <message>
        <source>Use without an account</source>
        <translation>Usar sin cuenta</translation>
    </message>
</context>
<context>
    <name>App</name>
    <message>
        <source>The summary could not be saved.</source>
        <translation>No se pudo guardar el resumen.</translation>
    </message>
    <message>
        <source>Your session has ended. Please log in again.</source>
        <translation>Tu sesión ha terminado. Vuelve a iniciar sesión.</translation>
    </message>
    <message>
        <source>The reading state could not be sent. %1</source>
        <translation>No se pudo enviar el estado de lectura. %1</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) from the reading folder moved into your library.</source>
        <translation>
            <numerusform>%n archivo de la carpeta de lectura se ha movido a tu biblioteca.</numerusform>
            <numerusform>%n archivos de la carpeta de lectura se han movido a tu biblioteca.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) added to your library; the original(s) stay(s) in the reading folder.</source>
        <translation>
            <numerusform>%n archivo añadido a tu biblioteca; el original sigue en la carpeta de lectura.</numerusform>
            <numerusform>%n archivos añadidos a tu biblioteca; los originales siguen en la carpeta de lectura.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) could not be added and stay in the reading folder.</source>
        <translation>
            <numerusform>%n archivo no se pudo añadir y sigue en la carpeta de lectura.</numerusform>
            <numerusform>%n archivos no se pudieron añadir y siguen en la carpeta de lectura.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ErrorText</name>
    <message>
        <source>Can&apos;t reach the summarizer service. Check the connection and try again.</source>
        <translation>No se puede conectar con el servicio de resúmenes. Comprueba la conexión e inténtalo de nuevo.</translation>
    </message>
    <message>
        <source>You are not logged in. Log in and try again.</source>
        <translation>No has iniciado sesión. Inicia sesión e inténtalo de nuevo.</translation>
    </message>
    <message>
        <source>This version of the app has no summarizer service set up.</source>
        <translation>Esta versión de la aplicación no tiene configurado ningún servicio de resúmenes.</translation>
    </message>
    <message>
        <source>Enter your user name and your password.</source>
        <translation>Escribe tu nombre de usuario y tu contraseña.</translation>
    </message>
    <message>
        <source>Enter the address of a web page.</source>
        <translation>Escribe la dirección de una página web.</translation>
    </message>
    <message>
        <source>Enter a two-letter language code, such as de or es, or leave the field empty.</source>
        <translation>Escribe un código de idioma de dos letras, como de o es, o deja el campo vacío.</translation>
    </message>
    <message>
        <source>The user name or the password is wrong. Check them and try again.</source>
        <translation>El nombre de usuario o la contraseña no son correctos. Revísalos e inténtalo de nuevo.</translation>
    </message>
    <message>
        <source>Your session has ended. Please log in again.</source>
        <translation>Tu sesión ha terminado. Vuelve a iniciar sesión.</translation>
    </message>
    <message>
        <source>This user name is taken. Choose another one.</source>
        <translation>Ese nombre de usuario ya existe. Elige otro.</translation>
    </message>
    <message>
        <source>The password is too short. Choose a longer one.</source>
        <translation>La contraseña es demasiado corta. Elige una más larga.</translation>
    </message>
    <message>
        <source>The user name is not accepted. Use 1 to 64 visible characters.</source>
        <translation>El nombre de usuario no es válido. Usa de 1 a 64 caracteres visibles.</translation>
    </message>
    <message>
        <source>Only web addresses starting with http:// or https:// can be summarized.</source>
        <translation>Solo se pueden resumir direcciones web que empiecen por http:// o https://.</translation>
    </message>
    <message>
        <source>Too many attempts. Wait a minute and try again.</source>
        <translation>Demasiados intentos. Espera un minuto e inténtalo de nuevo.</translation>
    </message>
    <message>
        <source>The service no longer has this summary. Sync the library and try again.</source>
        <translation>El servicio ya no tiene este resumen. Sincroniza la biblioteca e inténtalo de nuevo.</translation>
    </message>
    <message>
        <source>The service cannot translate this summary into %1. Choose another language.</source>
        <translation>El servicio no puede traducir este resumen al %1. Elige otro idioma.</translation>
    </message>
    <message>
        <source>Translate the summary into %1 first, then ask for its narration.</source>
        <translation>Traduce primero el resumen al %1 y después pide su narración.</translation>
    </message>
    <message>
        <source>The service has no voice for %1. Choose another language.</source>
        <translation>El servicio no tiene voz para %1. Elige otro idioma.</translation>
    </message>
    <message>
        <source>The summarizer service has a problem. Try again later.</source>
        <translation>El servicio de resúmenes tiene un problema. Inténtalo más tarde.</translation>
    </message>
    <message>
        <source>The summarizer service refused the request (error %1). Try again later.</source>
        <translation>El servicio de resúmenes rechazó la petición (error %1). Inténtalo más tarde.</translation>
    </message>
    <message>
        <source>Something went wrong. Try again later.</source>
        <translation>Algo ha fallado. Inténtalo más tarde.</translation>
    </message>
    <message>
        <source>Can&apos;t reach the summarizer service at %1. Check the connection and try again.</source>
        <translation>No se puede conectar con el servicio de resúmenes en %1. Comprueba la conexión e inténtalo de nuevo.</translation>
    </message>
</context>
<context>
    <name>FolderPage</name>
    <message>
        <source>Reading folder</source>
        <translation>Carpeta de lectura</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Actualizar</translation>
    </message>
    <message>
        <source>Files in %1</source>
        <translation>Archivos en %1</translation>
    </message>
    <message>
        <source>✓ Read</source>
        <translation>✓ Leído</translation>
    </message>
    <message>
        <source>New</source>
        <translation>Nuevos</translation>
    </message>
    <message>
        <source>No text files here. Put .txt, .text or .md files into this folder, or choose another folder in the settings.</source>
        <translation>Aquí no hay archivos de texto. Pon archivos .txt, .text o .md en esta carpeta o elige otra carpeta en los ajustes.</translation>
    </message>
    <message>
        <source>Add all to the library</source>
        <translation>Añadir todo a la biblioteca</translation>
    </message>
</context>
<context>
    <name>JobNote</name>
    <message>
        <source>%1 was not found. Check the address and try again.</source>
        <translation>No se ha encontrado %1. Comprueba la dirección e inténtalo de nuevo.</translation>
    </message>
    <message>
        <source>%1 is not a web page. Add the address of an article.</source>
        <translation>%1 no es una página web. Añade la dirección de un artículo.</translation>
    </message>
    <message>
        <source>The service could not reach %1. Check the address, or try again later.</source>
        <translation>El servicio no ha podido llegar a %1. Comprueba la dirección o inténtalo más tarde.</translation>
    </message>
    <message>
        <source>%1 is too large to summarize. Try another article.</source>
        <translation>%1 es demasiado grande para resumirlo. Prueba con otro artículo.</translation>
    </message>
    <message>
        <source>No article was found at %1. Add the address of the article itself.</source>
        <translation>No se ha encontrado ningún artículo en %1. Añade la dirección del propio artículo.</translation>
    </message>
    <message>
        <source>%1 took too long to load. Try again later.</source>
        <translation>%1 ha tardado demasiado en cargar. Inténtalo más tarde.</translation>
    </message>
    <message>
        <source>The text at %1 is too long. Try a shorter article.</source>
        <translation>El texto de %1 es demasiado largo. Prueba con un artículo más corto.</translation>
    </message>
    <message>
        <source>%1 cannot be translated into your preferred language. Choose another language in the settings and try again.</source>
        <translation>%1 no se puede traducir a tu idioma preferido. Elige otro idioma en los ajustes e inténtalo de nuevo.</translation>
    </message>
    <message>
        <source>The service stopped while summarizing %1. Try again.</source>
        <translation>El servicio se detuvo mientras resumía %1. Inténtalo de nuevo.</translation>
    </message>
    <message>
        <source>The service could not summarize %1 because of a problem of its own. Try again later.</source>
        <translation>El servicio no ha podido resumir %1 por un problema propio. Inténtalo más tarde.</translation>
    </message>
    <message>
        <source>Summarizing %1 … it appears here when it is ready.</source>
        <translation>Resumiendo %1 … aparecerá aquí cuando esté listo.</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Reintentar</translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation>Descartar</translation>
    </message>
    <message>
        <source>“%1” is no longer on the service, so it cannot be translated. Sync your library.</source>
        <translation>«%1» ya no está en el servicio, así que no se puede traducir. Sincroniza tu biblioteca.</translation>
    </message>
    <message>
        <source>The service cannot translate “%1” into %2. Choose another language.</source>
        <translation>El servicio no puede traducir «%1» al idioma %2. Elige otro idioma.</translation>
    </message>
    <message>
        <source>Translating “%1” into %2 took too long. Try again later.</source>
        <translation>La traducción de «%1» al idioma %2 ha tardado demasiado. Inténtalo de nuevo más tarde.</translation>
    </message>
    <message>
        <source>The service stopped while translating “%1”. Try again.</source>
        <translation>El servicio se detuvo mientras traducía «%1». Inténtalo de nuevo.</translation>
    </message>
    <message>
        <source>The service could not translate “%1” into %2 because of a problem of its own. Try again later.</source>
        <translation>El servicio no pudo traducir «%1» al idioma %2 por un problema propio. Inténtalo de nuevo más tarde.</translation>
    </message>
    <message>
        <source>The service has no %2 text of “%1” to narrate. Translate it first, or sync your library.</source>
        <translation>El servicio no tiene el texto de «%1» en el idioma %2 para narrarlo. Tradúcelo primero o sincroniza tu biblioteca.</translation>
    </message>
    <message>
        <source>The service has no %2 voice to narrate “%1”. Choose another language.</source>
        <translation>El servicio no tiene una voz en el idioma %2 para narrar «%1». Elige otro idioma.</translation>
    </message>
    <message>
        <source>“%1” is too long to be narrated.</source>
        <translation>«%1» es demasiado largo para narrarlo.</translation>
    </message>
    <message>
        <source>Narrating “%1” took too long. Try again later.</source>
        <translation>La narración de «%1» ha tardado demasiado. Inténtalo de nuevo más tarde.</translation>
    </message>
    <message>
        <source>The service stopped while narrating “%1”. Try again.</source>
        <translation>El servicio se detuvo mientras narraba «%1». Inténtalo de nuevo.</translation>
    </message>
    <message>
        <source>The service could not narrate “%1” in %2 because of a problem of its own. Try again later.</source>
        <translation>El servicio no pudo narrar «%1» en el idioma %2 por un problema propio. Inténtalo de nuevo más tarde.</translation>
    </message>
    <message>
        <source>Translating “%1” into %2…</source>
        <translation>Traduciendo «%1» (%2)…</translation>
    </message>
    <message>
        <source>Narration of “%1” is being made.</source>
        <translation>Se está creando la narración de «%1».</translation>
    </message>
</context>
<context>
    <name>LanguageName</name>
    <message>
        <source>Afrikaans</source>
        <translation>afrikáans</translation>
    </message>
    <message>
        <source>Aragonese</source>
        <translation>aragonés</translation>
    </message>
    <message>
        <source>Arabic</source>
        <translation>árabe</translation>
    </message>
    <message>
        <source>Belarusian</source>
        <translation>bielorruso</translation>
    </message>
    <message>
        <source>Bulgarian</source>
        <translation>búlgaro</translation>
    </message>
    <message>
        <source>Breton</source>
        <translation>bretón</translation>
    </message>
    <message>
        <source>Bosnian</source>
        <translation>bosnio</translation>
    </message>
    <message>
        <source>Catalan</source>
        <translation>catalán</translation>
    </message>
    <message>
        <source>Czech</source>
        <translation>checo</translation>
    </message>
    <message>
        <source>Welsh</source>
        <translation>galés</translation>
    </message>
    <message>
        <source>Danish</source>
        <translation>danés</translation>
    </message>
    <message>
        <source>German</source>
        <translation>alemán</translation>
    </message>
    <message>
        <source>Greek</source>
        <translation>griego</translation>
    </message>
    <message>
        <source>English</source>
        <translation>inglés</translation>
    </message>
    <message>
        <source>Esperanto</source>
        <translation>esperanto</translation>
    </message>
    <message>
        <source>Spanish</source>
        <translation>español</translation>
    </message>
    <message>
        <source>Estonian</source>
        <translation>estonio</translation>
    </message>
    <message>
        <source>Basque</source>
        <translation>euskera</translation>
    </message>
    <message>
        <source>Persian</source>
        <translation>persa</translation>
    </message>
    <message>
        <source>Finnish</source>
        <translation>finés</translation>
    </message>
    <message>
        <source>French</source>
        <translation>francés</translation>
    </message>
    <message>
        <source>Irish</source>
        <translation>irlandés</translation>
    </message>
    <message>
        <source>Galician</source>
        <translation>gallego</translation>
    </message>
    <message>
        <source>Hebrew</source>
        <translation>hebreo</translation>
    </message>
    <message>
        <source>Hindi</source>
        <translation>hindi</translation>
    </message>
    <message>
        <source>Croatian</source>
        <translation>croata</translation>
    </message>
    <message>
        <source>Hungarian</source>
        <translation>húngaro</translation>
    </message>
    <message>
        <source>Indonesian</source>
        <translation>indonesio</translation>
    </message>
    <message>
        <source>Icelandic</source>
        <translation>islandés</translation>
    </message>
    <message>
        <source>Italian</source>
        <translation>italiano</translation>
    </message>
    <message>
        <source>Japanese</source>
        <translation>japonés</translation>
    </message>
    <message>
        <source>Kazakh</source>
        <translation>kazajo</translation>
    </message>
    <message>
        <source>Korean</source>
        <translation>coreano</translation>
    </message>
    <message>
        <source>Lithuanian</source>
        <translation>lituano</translation>
    </message>
    <message>
        <source>Latvian</source>
        <translation>letón</translation>
    </message>
    <message>
        <source>Macedonian</source>
        <translation>macedonio</translation>
    </message>
    <message>
        <source>Malay</source>
        <translation>malayo</translation>
    </message>
    <message>
        <source>Maltese</source>
        <translation>maltés</translation>
    </message>
    <message>
        <source>Norwegian Bokmål</source>
        <translation>noruego bokmal</translation>
    </message>
    <message>
        <source>Dutch</source>
        <translation>neerlandés</translation>
    </message>
    <message>
        <source>Norwegian Nynorsk</source>
        <translation>noruego nynorsk</translation>
    </message>
    <message>
        <source>Occitan</source>
        <translation>occitano</translation>
    </message>
    <message>
        <source>Polish</source>
        <translation>polaco</translation>
    </message>
    <message>
        <source>Portuguese</source>
        <translation>portugués</translation>
    </message>
    <message>
        <source>Romanian</source>
        <translation>rumano</translation>
    </message>
    <message>
        <source>Russian</source>
        <translation>ruso</translation>
    </message>
    <message>
        <source>Slovak</source>
        <translation>eslovaco</translation>
    </message>
    <message>
        <source>Slovenian</source>
        <translation>esloveno</translation>
    </message>
    <message>
        <source>Albanian</source>
        <translation>albanés</translation>
    </message>
    <message>
        <source>Serbian</source>
        <translation>serbio</translation>
    </message>
    <message>
        <source>Swedish</source>
        <translation>sueco</translation>
    </message>
    <message>
        <source>Swahili</source>
        <translation>suajili</translation>
    </message>
    <message>
        <source>Turkish</source>
        <translation>turco</translation>
    </message>
    <message>
        <source>Ukrainian</source>
        <translation>ucraniano</translation>
    </message>
    <message>
        <source>Urdu</source>
        <translation>urdu</translation>
    </message>
    <message>
        <source>Vietnamese</source>
        <translation>vietnamita</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>chino</translation>
    </message>
</context>
<context>
    <name>LibraryPage</name>
    <message>
        <source>Library</source>
        <translation>Biblioteca</translation>
    </message>
    <message>
        <source>This page is already in your library.</source>
        <translation>Esta página ya está en tu biblioteca.</translation>
    </message>
    <message>
        <source>Please log in to summarize web pages.</source>
        <translation>Inicia sesión para resumir páginas web.</translation>
    </message>
    <message>
        <source>The summary of %1 is ready.</source>
        <translation>El resumen de %1 está listo.</translation>
    </message>
    <message>
        <source>Sync</source>
        <translation>Sincronizar</translation>
    </message>
    <message>
        <source>Paste a web address to summarize</source>
        <translation>Pega una dirección web para resumirla</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Añadir</translation>
    </message>
    <message>
        <source>Syncing, page %1…</source>
        <translation>Sincronizando, página %1…</translation>
    </message>
    <message>
        <source>All</source>
        <translation>Todos</translation>
    </message>
    <message>
        <source>New</source>
        <translation>Nuevos</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>Leídos</translation>
    </message>
    <message>
        <source>Kept</source>
        <translation>Guardados</translation>
    </message>
    <message>
        <source>Your library is empty. Paste the address of an article above, or sync to get the summaries of your account.</source>
        <translation>Tu biblioteca está vacía. Pega arriba la dirección de un artículo o sincroniza para obtener los resúmenes de tu cuenta.</translation>
    </message>
    <message>
        <source>No summary matches.</source>
        <translation>Ningún resumen coincide.</translation>
    </message>
    <message>
        <source>♪ Listen</source>
        <translation>♪ Escuchar</translation>
    </message>
    <message>
        <source>Listen</source>
        <translation>Escuchar</translation>
    </message>
    <message>
        <source>Reading folder</source>
        <translation>Carpeta de lectura</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Ajustes</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>Cuenta</translation>
    </message>
    <message>
        <source>The page cannot be summarized. %1</source>
        <translation>No se puede resumir la página. %1</translation>
    </message>
    <message>
        <source>Search the library</source>
        <translation>Buscar en la biblioteca</translation>
    </message>
    <message>
        <source>No summary matches “%1”</source>
        <translation>Ningún resumen coincide con «%1»</translation>
    </message>
    <message>
        <source>This page is being summarized already.</source>
        <translation>Esta página ya se está resumiendo.</translation>
    </message>
    <message>
        <source>Saving summaries: %1</source>
        <translation>Guardando resúmenes: %1</translation>
    </message>
    <message>
        <source>Deleted “%1”.</source>
        <translation>Se eliminó «%1».</translation>
    </message>
    <message>
        <source>Opening the library…</source>
        <translation>Abriendo la biblioteca…</translation>
    </message>
</context>
<context>
    <name>LibrarySync</name>
    <message>
        <source>Please log in to sync your library.</source>
        <translation>Inicia sesión para sincronizar tu biblioteca.</translation>
    </message>
    <message>
        <source>The library could not be synced. %1</source>
        <translation>No se pudo sincronizar la biblioteca. %1</translation>
    </message>
</context>
<context>
    <name>ListenPage</name>
    <message>
        <source>Listen</source>
        <translation>Escuchar</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sin título</translation>
    </message>
    <message>
        <source>Nothing is playing</source>
        <translation>No se está reproduciendo nada</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pausa</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Reproducir</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>Siguiente</translation>
    </message>
    <message>
        <source>No other narration is downloaded.</source>
        <translation>No hay ninguna otra narración descargada.</translation>
    </message>
    <message>
        <source>The narration is on this phone.</source>
        <translation>La narración está en este teléfono.</translation>
    </message>
    <message>
        <source>The service has a narration; download it to listen.</source>
        <translation>El servicio tiene una narración; descárgala para escucharla.</translation>
    </message>
    <message>
        <source>There is no narration yet in %1.</source>
        <translation>Aún no hay narración en %1.</translation>
    </message>
    <message>
        <source>Request a narration</source>
        <translation>Solicitar una narración</translation>
    </message>
    <message>
        <source>Playing</source>
        <translation>Reproduciendo</translation>
    </message>
    <message>
        <source>Play this</source>
        <translation>Reproducir esta</translation>
    </message>
    <message>
        <source>Download missing narrations</source>
        <translation>Descargar las narraciones que faltan</translation>
    </message>
    <message>
        <source>Downloading narrations: %1 of %2</source>
        <translation>Descargando narraciones: %1 de %2</translation>
    </message>
    <message>
        <source>Narrated summaries</source>
        <translation>Resúmenes narrados</translation>
    </message>
    <message>
        <source>None yet. Open a summary and request a narration.</source>
        <translation>Aún no hay ninguno. Abre un resumen y solicita una narración.</translation>
    </message>
    <message>
        <source>Download the narrations first.</source>
        <translation>Descarga primero las narraciones.</translation>
    </message>
    <message>
        <source>not downloaded</source>
        <translation>sin descargar</translation>
    </message>
    <message>
        <source>A narration in %1 is on this phone; there is none in %2 yet.</source>
        <translation>Hay una narración en %1 en este teléfono; aún no hay ninguna en %2.</translation>
    </message>
    <message>
        <source>in %1</source>
        <translation>en %1</translation>
    </message>
</context>
<context>
    <name>NarrationPlayer</name>
    <message>
        <source>The narration of this summary is not downloaded yet.</source>
        <translation>La narración de este resumen aún no se ha descargado.</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sin título</translation>
    </message>
    <message>
        <source>Sorvane Reader</source>
        <translation>Lector Sorvane</translation>
    </message>
    <message>
        <source>Narration requested. It is downloaded when the service has made it.</source>
        <translation>Narración solicitada. Se descargará cuando el servicio la haya creado.</translation>
    </message>
    <message>
        <source>The narration cannot be played: %1</source>
        <translation>No se puede reproducir la narración: %1</translation>
    </message>
    <message>
        <source>The narration could not be requested. %1</source>
        <translation>No se pudo pedir la narración. %1</translation>
    </message>
    <message>
        <source>Nothing to download: every narration the service has made is already on this phone.</source>
        <translation>No hay nada que descargar: todas las narraciones que ha hecho el servicio ya están en este teléfono.</translation>
    </message>
    <message numerus="yes">
        <source>%n narration(s) downloaded.</source>
        <translation>
            <numerusform>%n narración descargada.</numerusform>
            <numerusform>%n narraciones descargadas.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n narration(s) could not be downloaded. Check the connection and try again.</source>
        <translation>
            <numerusform>%n narración no se pudo descargar. Comprueba la conexión e inténtalo de nuevo.</numerusform>
            <numerusform>%n narraciones no se pudieron descargar. Comprueba la conexión e inténtalo de nuevo.</numerusform>
        </translation>
    </message>
    <message>
        <source>This narration has been asked for already.</source>
        <translation>Esta narración ya se ha solicitado.</translation>
    </message>
</context>
<context>
    <name>PageHeader</name>
    <message>
        <source>Back</source>
        <translation>Atrás</translation>
    </message>
</context>
<context>
    <name>ReaderPage</name>
    <message>
        <source>Summary</source>
        <translation>Resumen</translation>
    </message>
    <message>
        <source>The link cannot be opened: %1</source>
        <translation>No se puede abrir el enlace: %1</translation>
    </message>
    <message>
        <source>Translated into %1.</source>
        <translation>Traducido (%1).</translation>
    </message>
    <message>
        <source>The %1 translation of “%2” is ready.</source>
        <translation>La traducción (%1) de «%2» está lista.</translation>
    </message>
    <message>
        <source>Translation requested. It appears when the service has made it.</source>
        <translation>Traducción solicitada. Aparecerá cuando el servicio la haya creado.</translation>
    </message>
    <message>
        <source>Reading in %1</source>
        <translation>Leyendo en %1</translation>
    </message>
    <message>
        <source>Reading the original text</source>
        <translation>Leyendo el texto original</translation>
    </message>
    <message>
        <source>Original (%1)</source>
        <translation>Original (%1)</translation>
    </message>
    <message>
        <source>Original</source>
        <translation>Original</translation>
    </message>
    <message>
        <source>Translate…</source>
        <translation>Traducir…</translation>
    </message>
    <message>
        <source>Original page: %1</source>
        <translation>Página original: %1</translation>
    </message>
    <message>
        <source>Speed read</source>
        <translation>Lectura rápida</translation>
    </message>
    <message>
        <source>Listen</source>
        <translation>Escuchar</translation>
    </message>
    <message>
        <source>Mark read</source>
        <translation>Marcar como leído</translation>
    </message>
    <message>
        <source>Keep</source>
        <translation>Guardar</translation>
    </message>
    <message>
        <source>The summary could not be translated. %1</source>
        <translation>No se pudo traducir el resumen. %1</translation>
    </message>
    <message>
        <source>Loading the image…</source>
        <translation>Cargando la imagen…</translation>
    </message>
    <message>
        <source>The image cannot be loaded: %1</source>
        <translation>No se puede cargar la imagen: %1</translation>
    </message>
    <message>
        <source>Show image: %1</source>
        <translation>Mostrar imagen: %1</translation>
    </message>
    <message>
        <source>Show image</source>
        <translation>Mostrar imagen</translation>
    </message>
    <message>
        <source>Image: %1</source>
        <translation>Imagen: %1</translation>
    </message>
    <message>
        <source>Mark unread</source>
        <translation>Marcar no leído</translation>
    </message>
    <message>
        <source>Kept</source>
        <translation>Guardado</translation>
    </message>
    <message>
        <source>Log in to translate summaries.</source>
        <translation>Inicia sesión para traducir resúmenes.</translation>
    </message>
    <message>
        <source>Asking the service which languages it translates into…</source>
        <translation>Preguntando al servicio a qué idiomas traduce…</translation>
    </message>
    <message>
        <source>Translate into:</source>
        <translation>Traducir a:</translation>
    </message>
    <message>
        <source>The language of this summary is not known, so the service cannot translate it.</source>
        <translation>No se sabe en qué idioma está este resumen, así que el servicio no puede traducirlo.</translation>
    </message>
    <message>
        <source>The service translates nothing else from %1.</source>
        <translation>El servicio no traduce nada más desde %1.</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Intentar de nuevo</translation>
    </message>
    <message>
        <source>This translation has been asked for already.</source>
        <translation>Esta traducción ya se ha solicitado.</translation>
    </message>
</context>
<context>
    <name>SettingsPage</name>
    <message>
        <source>Settings</source>
        <translation>Ajustes</translation>
    </message>
    <message>
        <source>This folder cannot be used: %1</source>
        <translation>No se puede usar esta carpeta: %1</translation>
    </message>
    <message>
        <source>The reading folder is now %1.</source>
        <translation>La carpeta de lectura es ahora %1.</translation>
    </message>
    <message>
        <source>Reading speed: %1 words a minute</source>
        <translation>Velocidad de lectura: %1 palabras por minuto</translation>
    </message>
    <message>
        <source>Font size of the speed reader: %1</source>
        <translation>Tamaño de letra de la lectura rápida: %1</translation>
    </message>
    <message>
        <source>Sample</source>
        <translation>Ejemplo</translation>
    </message>
    <message>
        <source>Reading folder</source>
        <translation>Carpeta de lectura</translation>
    </message>
    <message>
        <source>Use this folder</source>
        <translation>Usar esta carpeta</translation>
    </message>
    <message>
        <source>Load the images of summaries without asking (uses mobile data)</source>
        <translation>Cargar las imágenes de los resúmenes sin preguntar (usa datos móviles)</translation>
    </message>
</context>
<context>
    <name>SpeedReaderPage</name>
    <message>
        <source>Speed reader</source>
        <translation>Lectura rápida</translation>
    </message>
    <message>
        <source>This summary is no longer in the library.</source>
        <translation>Este resumen ya no está en la biblioteca.</translation>
    </message>
    <message>
        <source>The file cannot be read: %1</source>
        <translation>No se puede leer el archivo: %1</translation>
    </message>
    <message>
        <source>There is nothing to read.</source>
        <translation>No hay nada que leer.</translation>
    </message>
    <message>
        <source>Finished. Tap to read again.</source>
        <translation>Terminado. Toca para volver a leer.</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 de %2</translation>
    </message>
    <message>
        <source>%1:%2 left</source>
        <translation>quedan %1:%2</translation>
    </message>
    <message>
        <source>Previous word</source>
        <translation>Palabra anterior</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pausa</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Reproducir</translation>
    </message>
    <message>
        <source>Next word</source>
        <translation>Palabra siguiente</translation>
    </message>
    <message>
        <source>Slower</source>
        <translation>Más lento</translation>
    </message>
    <message>
        <source>%1 wpm</source>
        <translation>%1 ppm</translation>
    </message>
    <message>
        <source>Faster</source>
        <translation>Más rápido</translation>
    </message>
    <message>
        <source>A−</source>
        <translation>A−</translation>
    </message>
    <message>
        <source>Smaller text</source>
        <translation>Texto más pequeño</translation>
    </message>
    <message>
        <source>A+</source>
        <translation>A+</translation>
    </message>
    <message>
        <source>Larger text</source>
        <translation>Texto más grande</translation>
    </message>
</context>
<context>
    <name>SummaryDelegate</name>
    <message>
        <source>Reading folder</source>
        <translation>Carpeta de lectura</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>Leído</translation>
    </message>
    <message>
        <source>Kept</source>
        <translation>Guardado</translation>
    </message>
    <message>
        <source>Suggested</source>
        <translation>Sugerido</translation>
    </message>
    <message>
        <source>New</source>
        <translation>Nuevo</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sin título</translation>
    </message>
    <message>
        <source>Actions</source>
        <translation>Acciones</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Abrir</translation>
    </message>
    <message>
        <source>Mark read</source>
        <translation>Marcar como leído</translation>
    </message>
    <message>
        <source>Keep</source>
        <translation>Guardar</translation>
    </message>
    <message>
        <source>Really delete</source>
        <translation>Borrar definitivamente</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Borrar</translation>
    </message>
    <message>
        <source>Mark unread</source>
        <translation>Marcar no leído</translation>
    </message>
</context>
</TS>
