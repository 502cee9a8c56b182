#!/usr/bin/env bash
# Installs what is missing, builds the release configuration, creates the
# sample installation in sample/ (unless it exists) and starts the server in
# the foreground with its log on standard error. Stop it with Ctrl-C.
#
# Try it from another shell with the command-line client, which also plays
# the web server's side and hands the server the application file:
#   build/release/app/zarvo-client -d sample/apps /sample/hello.zaf
#   build/release/app/zarvo-client -d sample/apps /sample/hello.zaf FORM
#   build/release/app/zarvo-client -d sample/apps /sample/list.zaf who=Ada
#   build/release/app/zarvo-client -d sample/apps /sample/search.zaf 'start=3&max=2'
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh release

home="$PWD/sample"
cfg="$home/cfg"
name="Zarvo_2000_Server"

if [ ! -e "$home" ]; then
  mkdir -p "$cfg/log" "$home/apps/sample"
  umask 077
  # The key store: its services key marks the system installed and names
  # the default configuration; the configuration key names the directory.
  cat > "$home/zvregistry" <<STORE
[SOFTWARE\\Morvalent Software\\Zarvo\\4.0\\Server\\Services]
@=text:$name
[SOFTWARE\\Morvalent Software\\Zarvo\\4.0\\Configuration]
Path=text:$cfg
STORE
  cat > "$cfg/zvserver.ini" <<INI
[Zarvo Definitions]
$name=

[$name]
VALIDHOSTS=127.0.0.1
LISTENERPORT=18100
THREADPOOLSIZE=5
HEADERFILE=$cfg/Header.htx
DEFAULTERRORFILE=$cfg/error.htx
TIMEOUTHTML=$cfg/timeout.html
LOGDIR=$cfg/log
VARCACHEPATH=$home/vars
INI
  printf 'Content-Type: text/html\r\n\r\n' > "$cfg/Header.htx"
  cat > "$cfg/error.htx" <<'PAGE'
<HTML><HEAD><TITLE>Error</TITLE></HEAD><BODY><H1>The request could not be completed</H1></BODY></HTML>
PAGE
  cat > "$cfg/timeout.html" <<'PAGE'
<HTML><HEAD><TITLE>Request Timed Out</TITLE></HEAD><BODY><H1>Request Timed Out</H1></BODY></HTML>
PAGE
  cat > "$home/apps/sample/README" <<'TEXT'
Application files of the sample installation go here.
TEXT
  # The sample application: one results action whose text holds tags.
  cat > "$home/apps/sample/hello.zaf" <<'ZAF'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<ZAF Version="0x02000002" Title="Hello">
<Comments/>
<Program><ActionRef Ref="Hello"/></Program>
<Actions><ResultAction ID="Hello" Sig="null"><ResultsOutput Ref="Hello.Results"/></ResultAction></Actions>
<DataSources/>
<Outputs><Output ID="Hello.Results" Type="HTML">&lt;P&gt;&lt;@ASSIGN NAME=who VALUE=world&gt;Hello, &lt;@VAR NAME=who&gt;! 6 x 7 = &lt;@CALC 6*7&gt;.&lt;/P&gt;</Output></Outputs>
</ZAF>
ZAF
  echo "Created the sample installation in $home" >&2
fi

# The second sample page (made for older sample installations too): an
# assignment of an array built by @ARRAY, a condition on a request argument
# and a loop over the array's rows.
if [ ! -e "$home/apps/sample/list.zaf" ]; then
  cat > "$home/apps/sample/list.zaf" <<'ZAF'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<ZAF Version="0x02000002" Title="List">
<Comments/>
<Program><ActionRef Ref="List"/></Program>
<Actions><ResultAction ID="List" Sig="null"><ResultsOutput Ref="List.Results"/></ResultAction></Actions>
<DataSources/>
<Outputs><Output ID="List.Results" Type="HTML">&lt;@ASSIGN NAME=fruit VALUE="&lt;@ARRAY VALUE='apple,3;pear,5;plum,7'&gt;"&gt;
&lt;P&gt;Hello, &lt;@IFEMPTY '&lt;@ARG who&gt;'&gt;guest&lt;@ELSE&gt;&lt;@ARG who&gt;&lt;/@IF&gt;!&lt;/P&gt;
&lt;UL&gt;&lt;@ROWS ARRAY=fruit&gt;&lt;LI&gt;&lt;@COL 1&gt;: &lt;@CALC '&lt;@COL 2&gt; * 2'&gt;&lt;/LI&gt;&lt;/@ROWS&gt;&lt;/UL&gt;
</Output></Outputs>
</ZAF>
ZAF
fi

# A SQLite database beside the sample installation, reached through the DSN
# "ZarvoSample" of the sample's own odbc.ini: no database server to start.
if [ ! -e "$home/odbc.ini" ]; then
  cat > "$home/odbc.ini" <<INI
[ZarvoSample]
Driver=SQLite3
Database=$home/sample.db
Timeout=5000
INI
fi
export ODBCINI="$home/odbc.ini"

# The search page and the small database it reads (made when missing).
scripts/sample-search.sh "$home"

export ZARVO_HOME="$home"
exec build/release/app/zarvo-server -u -c "$name" -w no
