<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>AccountPage</name>
    <message>
        <source>Account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Welcome</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your account is ready. Logging in…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preferences saved.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Logged in as %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You are logged in.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sorvane turns web pages into short summaries you can read, speed-read or listen to. Log in or create an account on the summarizer service.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your user name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Log in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preferred summary language (two letters, such as en or de; empty for the original)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Suggest articles to me</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save preferences</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Log out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Go to the library</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use without an account</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>App</name>
    <message>
        <source>The summary could not be saved.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your session has ended. Please log in again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The reading state could not be sent. %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) from the reading folder moved into your library.</source>
        <translation>
            <numerusform>%n file from the reading folder moved into your library.</numerusform>
            <numerusform>%n files from the reading folder moved into your library.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) added to your library; the original(s) stay(s) in the reading folder.</source>
        <translation>
            <numerusform>%n file added to your library; its original stays in the reading folder.</numerusform>
            <numerusform>%n files added to your library; their originals stay in the reading folder.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) could not be added and stay in the reading folder.</source>
        <translation>
            <numerusform>%n file could not be added and stays in the reading folder.</numerusform>
            <numerusform>%n files could not be added and stay in the reading folder.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ErrorText</name>
    <message>
        <source>Can&apos;t reach the summarizer service. Check the connection and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You are not logged in. Log in and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This version of the app has no summarizer service set up.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter your user name and your password.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter the address of a web page.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter a two-letter language code, such as de or es, or leave the field empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The user name or the password is wrong. Check them and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your session has ended. Please log in again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This user name is taken. Choose another one.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The password is too short. Choose a longer one.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The user name is not accepted. Use 1 to 64 visible characters.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Only web addresses starting with http:// or https:// can be summarized.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Too many attempts. Wait a minute and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The service no longer has this summary. Sync the library and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The service cannot translate this summary into %1. Choose another language.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Translate the summary into %1 first, then ask for its narration.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The service has no voice for %1. Choose another language.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The summarizer service has a problem. Try again later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The summarizer service refused the request (error %1). Try again later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Something went wrong. Try again later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can&apos;t reach the summarizer service at %1. Check the connection and try again.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FolderPage</name>
    <message>
        <source>Reading folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Files in %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>✓ Read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No text files here. Put .txt, .text or .md files into this folder, or choose another folder in the settings.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add all to the library</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>JobNote</name>
    <message>
        <source>%1 was not found. Check the address and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is not a web page. Add the address of an article.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The service could not reach %1. Check the address, or try again later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is too large to summarize. Try another article.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No article was found at %1. Add the address of the article itself.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 took too long to load. Try again later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The text at %1 is too long. Try a shorter article.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 cannot be translated into your preferred language. Choose another language in the settings and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The service stopped while summarizing %1. Try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The service could not summarize %1 because of a problem of its own. Try again later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Summarizing %1 … it appears here when it is ready.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Try again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>“%1” is no longer on the service, so it cannot be translated. Sync your library.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The service cannot translate “%1” into %2. Choose another language.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Translating “%1” into %2 took too long. Try again later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The service stopped while translating “%1”. Try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The service could not translate “%1” into %2 because of a problem of its own. Try again later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The service has no %2 text of “%1” to narrate. Translate it first, or sync your library.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The service has no %2 voice to narrate “%1”. Choose another language.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>“%1” is too long to be narrated.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Narrating “%1” took too long. Try again later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The service stopped while narrating “%1”. Try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The service could not narrate “%1” in %2 because of a problem of its own. Try again later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Translating “%1” into %2…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Narration of “%1” is being made.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LanguageName</name>
    <message>
        <source>Afrikaans</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Aragonese</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Arabic</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Belarusian</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bulgarian</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Breton</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bosnian</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Catalan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Czech</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Welsh</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Danish</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>German</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Greek</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>English</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Esperanto</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Spanish</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Estonian</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Basque</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Persian</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Finnish</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>French</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Irish</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Galician</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hebrew</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hindi</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Croatian</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hungarian</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Indonesian</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Icelandic</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Italian</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Japanese</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kazakh</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Korean</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lithuanian</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Latvian</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Macedonian</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Malay</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Maltese</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Norwegian Bokmål</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dutch</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Norwegian Nynorsk</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Occitan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Polish</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Portuguese</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Romanian</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Russian</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Slovak</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Slovenian</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Albanian</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Serbian</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Swedish</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Swahili</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Turkish</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ukrainian</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Urdu</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vietnamese</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LibraryPage</name>
    <message>
        <source>Library</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This page is already in your library.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please log in to summarize web pages.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The summary of %1 is ready.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sync</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paste a web address to summarize</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Syncing, page %1…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kept</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your library is empty. Paste the address of an article above, or sync to get the summaries of your account.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No summary matches.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>♪ Listen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Listen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The page cannot be summarized. %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search the library</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No summary matches “%1”</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This page is being summarized already.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saving summaries: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deleted “%1”.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Opening the library…</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LibrarySync</name>
    <message>
        <source>Please log in to sync your library.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The library could not be synced. %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ListenPage</name>
    <message>
        <source>Listen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nothing is playing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Play</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No other narration is downloaded.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The narration is on this phone.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The service has a narration; download it to listen.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is no narration yet in %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Request a narration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Playing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Play this</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download missing narrations</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloading narrations: %1 of %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Narrated summaries</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>None yet. Open a summary and request a narration.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download the narrations first.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not downloaded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A narration in %1 is on this phone; there is none in %2 yet.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>in %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>NarrationPlayer</name>
    <message>
        <source>The narration of this summary is not downloaded yet.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sorvane Reader</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Narration requested. It is downloaded when the service has made it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The narration cannot be played: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The narration could not be requested. %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nothing to download: every narration the service has made is already on this phone.</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n narration(s) downloaded.</source>
        <translation>
            <numerusform>%n narration downloaded.</numerusform>
            <numerusform>%n narrations downloaded.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n narration(s) could not be downloaded. Check the connection and try again.</source>
        <translation>
            <numerusform>%n narration could not be downloaded. Check the connection and try again.</numerusform>
            <numerusform>%n narrations could not be downloaded. Check the connection and try again.</numerusform>
        </translation>
    </message>
    <message>
        <source>This narration has been asked for already.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PageHeader</name>
    <message>
        <source>Back</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ReaderPage</name>
    <message>
        <source>Summary</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The link cannot be opened: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Translated into %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %1 translation of “%2” is ready.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Translation requested. It appears when the service has made it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading in %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading the original text</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Original (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Original</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Translate…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Original page: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Speed read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Listen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mark read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The summary could not be translated. %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading the image…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The image cannot be loaded: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show image: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Image: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mark unread</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kept</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Log in to translate summaries.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Asking the service which languages it translates into…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Translate into:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The language of this summary is not known, so the service cannot translate it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The service translates nothing else from %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Try again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This translation has been asked for already.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingsPage</name>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This folder cannot be used: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The reading folder is now %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading speed: %1 words a minute</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Font size of the speed reader: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sample</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use this folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Load the images of summaries without asking (uses mobile data)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SpeedReaderPage</name>
    <message>
        <source>Speed reader</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This summary is no longer in the library.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The file cannot be read: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is nothing to read.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Finished. Tap to read again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1:%2 left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Previous word</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Play</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next word</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Slower</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 wpm</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Faster</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A−</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Smaller text</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A+</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Larger text</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SummaryDelegate</name>
    <message>
        <source>Reading folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kept</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Suggested</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Actions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mark read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Really delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mark unread</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
