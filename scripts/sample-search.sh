#!/usr/bin/env bash
# Adds the search page and its SQLite database to a sample installation:
#   scripts/sample-search.sh <installation directory>
# Makes <home>/sample.db (a small table of people, when the file is missing)
# and <home>/apps/sample/search.zaf (when missing), a page whose Search action
# reads that table through the DSN "ZarvoSample" and lists the rows with
# @ROWS, a page of <@ARG max> rows (5 when not given) from row <@ARG start>,
# optionally only those of one city (<@ARG city>). scripts/run-server.sh
# calls it; the tests call it to serve the very same page.
set -euo pipefail

home="$1"
mkdir -p "$home/apps/sample"

if [ ! -e "$home/sample.db" ]; then
  sqlite3 "$home/sample.db" <<'SQL'
CREATE TABLE People (Id integer PRIMARY KEY, Name varchar(40), City varchar(40));
INSERT INTO People VALUES
  (1, 'Ada', 'London'), (2, 'Grace', 'Arlington'), (3, 'Alan', 'London'),
  (4, 'Edsger', 'Austin'), (5, 'Barbara', 'Boston'), (6, 'Donald', 'Stanford'),
  (7, 'Frances', 'Boston');
SQL
fi

if [ ! -e "$home/apps/sample/search.zaf" ]; then
  cat > "$home/apps/sample/search.zaf" <<'ZAF'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<ZAF Version="0x02000002" Title="Search">
<Comments>Lists the people of the sample database, a page at a time.</Comments>
<Program><ActionRef Ref="People"/></Program>
<Actions>
<SearchAction ID="People" Sig="srch" TotalRows="True" DSID="ZarvoSample" UseDevelopmentDataSource="TRUE">
<Tables><TableName>People</TableName></Tables>
<SearchColumns>
<ColumnReference><TableName>People</TableName><ColumnName>Id</ColumnName></ColumnReference>
<ColumnReference><TableName>People</TableName><ColumnName>Name</ColumnName></ColumnReference>
<ColumnReference><TableName>People</TableName><ColumnName>City</ColumnName></ColumnReference>
</SearchColumns>
<OrderColumns><OrderColumn><Ascending>True</Ascending><TableOwner/><TableName>People</TableName><ColumnName>Id</ColumnName></OrderColumn></OrderColumns>
<Criteria><CriteriaItem><TableName>People</TableName><ColumnName>City</ColumnName><Operator>iseq</Operator><Value>&lt;@ARG city&gt;</Value><QuoteValue>true</QuoteValue><IncludeIfEmpty>false</IncludeIfEmpty></CriteriaItem></Criteria>
<StartRow>&lt;@ARG start&gt;</StartRow>
<MaxRows>&lt;@IFEMPTY '&lt;@ARG max&gt;'&gt;5&lt;@ELSE&gt;&lt;@ARG max&gt;&lt;/@IF&gt;</MaxRows>
<ResultsOutput Ref="People.Results"/>
<NoResultsOutput Ref="People.None"/>
</SearchAction>
</Actions>
<DataSources><DataSource ID="ZarvoSample"><DSType>ODBC</DSType><DSN>ZarvoSample</DSN><DBMS>SQLite</DBMS><Host>ZarvoSample</Host><Database/></DataSource></DataSources>
<Outputs>
<Output ID="People.Results" Type="HTML">&lt;P&gt;&lt;@TOTALROWS&gt; people found.&lt;/P&gt;
&lt;UL&gt;&lt;@ROWS&gt;&lt;LI&gt;&lt;@COL 1&gt;. &lt;@COL 2&gt; (&lt;@COL 3&gt;)&lt;/LI&gt;&lt;/@ROWS&gt;&lt;/UL&gt;
</Output>
<Output ID="People.None" Type="HTML">&lt;P&gt;Nobody found.&lt;/P&gt;
</Output>
</Outputs>
</ZAF>
ZAF
fi
