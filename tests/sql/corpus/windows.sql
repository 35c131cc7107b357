-- Window functions, patterns, row values, correlated subqueries and LATERAL.
SELECT id, row_number() OVER (ORDER BY id) FROM ws ORDER BY id
SELECT id, row_number() OVER (ORDER BY id DESC) FROM ws ORDER BY id
SELECT id, row_number() OVER (PARTITION BY g ORDER BY id) FROM ws ORDER BY id
SELECT id, row_number() OVER (PARTITION BY g ORDER BY x DESC, id) FROM ws ORDER BY id
SELECT id, row_number() OVER (PARTITION BY g ORDER BY x NULLS FIRST, id) FROM ws ORDER BY id
SELECT id, row_number() OVER (ORDER BY y DESC NULLS LAST, id) FROM ws ORDER BY id
SELECT id, rank() OVER (ORDER BY y) FROM ws ORDER BY id
SELECT id, rank() OVER (ORDER BY y DESC) FROM ws ORDER BY id
SELECT id, rank() OVER (PARTITION BY g ORDER BY x) FROM ws ORDER BY id
SELECT id, rank() OVER (PARTITION BY g ORDER BY y, x) FROM ws ORDER BY id
SELECT id, rank() OVER () FROM ws ORDER BY id
SELECT id, rank() OVER (PARTITION BY g) FROM ws ORDER BY id
SELECT id, dense_rank() OVER (ORDER BY y) FROM ws ORDER BY id
SELECT id, dense_rank() OVER (ORDER BY x DESC) FROM ws ORDER BY id
SELECT id, dense_rank() OVER (PARTITION BY g ORDER BY y) FROM ws ORDER BY id
SELECT id, dense_rank() OVER (PARTITION BY y ORDER BY g NULLS FIRST) FROM ws ORDER BY id
SELECT id, count(*) OVER () FROM ws ORDER BY id
SELECT id, count(*) OVER (PARTITION BY g) FROM ws ORDER BY id
SELECT id, count(*) OVER (ORDER BY y) FROM ws ORDER BY id
SELECT id, count(*) OVER (PARTITION BY g ORDER BY y) FROM ws ORDER BY id
SELECT id, count(*) OVER (ORDER BY id ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING) FROM ws ORDER BY id
SELECT id, count(*) FILTER (WHERE x > 10) OVER (PARTITION BY g) FROM ws ORDER BY id
SELECT id, count(x) OVER () FROM ws ORDER BY id
SELECT id, count(x) OVER (PARTITION BY g) FROM ws ORDER BY id
SELECT id, count(x) OVER (ORDER BY id) FROM ws ORDER BY id
SELECT id, count(x) OVER (ORDER BY id ROWS 2 PRECEDING) FROM ws ORDER BY id
SELECT id, count(f) FILTER (WHERE y >= 2) OVER (ORDER BY id ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING) FROM ws ORDER BY id
SELECT id, sum(x) OVER () FROM ws ORDER BY id
SELECT id, sum(x) OVER (PARTITION BY g) FROM ws ORDER BY id
SELECT id, sum(x) OVER (ORDER BY y) FROM ws ORDER BY id
SELECT id, sum(x) OVER (ORDER BY y DESC) FROM ws ORDER BY id
SELECT id, sum(x) OVER (PARTITION BY g ORDER BY y) FROM ws ORDER BY id
SELECT id, sum(x) OVER (ORDER BY id ROWS UNBOUNDED PRECEDING) FROM ws ORDER BY id
SELECT id, sum(x) OVER (ORDER BY id ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING) FROM ws ORDER BY id
SELECT id, sum(x) OVER (ORDER BY id ROWS BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING) FROM ws ORDER BY id
SELECT id, sum(x) OVER (ORDER BY id ROWS BETWEEN 2 FOLLOWING AND 3 FOLLOWING) FROM ws ORDER BY id
SELECT id, sum(x) OVER (ORDER BY id ROWS BETWEEN 3 PRECEDING AND 1 PRECEDING) FROM ws ORDER BY id
SELECT id, sum(x) OVER (PARTITION BY g ORDER BY id ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) FROM ws ORDER BY id
SELECT id, sum(x) FILTER (WHERE y = 1) OVER (ORDER BY id) FROM ws ORDER BY id
SELECT id, sum(x) FILTER (WHERE g IS NOT NULL) OVER (PARTITION BY y) FROM ws ORDER BY id
SELECT id, sum(f) OVER (ORDER BY id) FROM ws ORDER BY id
SELECT id, sum(f) OVER (PARTITION BY g ORDER BY id ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) FROM ws ORDER BY id
SELECT id, avg(f) OVER () FROM ws ORDER BY id
SELECT id, avg(f) OVER (PARTITION BY g) FROM ws ORDER BY id
SELECT id, avg(f) OVER (ORDER BY id ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING) FROM ws ORDER BY id
SELECT id, avg(f) OVER (ORDER BY y) FROM ws ORDER BY id
SELECT id, avg(f) FILTER (WHERE f > 0) OVER (PARTITION BY g ORDER BY id) FROM ws ORDER BY id
SELECT id, min(x) OVER () FROM ws ORDER BY id
SELECT id, min(x) OVER (PARTITION BY g) FROM ws ORDER BY id
SELECT id, min(x) OVER (ORDER BY id) FROM ws ORDER BY id
SELECT id, min(x) OVER (ORDER BY id ROWS BETWEEN CURRENT ROW AND 2 FOLLOWING) FROM ws ORDER BY id
SELECT id, min(g) OVER (ORDER BY id ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING) FROM ws ORDER BY id
SELECT id, min(f) FILTER (WHERE x IS NOT NULL) OVER (PARTITION BY g) FROM ws ORDER BY id
SELECT id, max(x) OVER () FROM ws ORDER BY id
SELECT id, max(x) OVER (PARTITION BY g ORDER BY y) FROM ws ORDER BY id
SELECT id, max(x) OVER (ORDER BY id ROWS 2 PRECEDING) FROM ws ORDER BY id
SELECT id, max(g) OVER (PARTITION BY y) FROM ws ORDER BY id
SELECT id, max(f) OVER (ORDER BY y DESC, id ROWS BETWEEN UNBOUNDED PRECEDING AND 1 FOLLOWING) FROM ws ORDER BY id
SELECT id, max(x) FILTER (WHERE x < 30) OVER (ORDER BY id) FROM ws ORDER BY id
SELECT id, lead(x) OVER (ORDER BY id) FROM ws ORDER BY id
SELECT id, lead(x, 2) OVER (ORDER BY id) FROM ws ORDER BY id
SELECT id, lead(x, 1, 0) OVER (PARTITION BY g ORDER BY id) FROM ws ORDER BY id
SELECT id, lead(x, 0) OVER (ORDER BY id) FROM ws ORDER BY id
SELECT id, lead(g, 3, 'none') OVER (ORDER BY id) FROM ws ORDER BY id
SELECT id, lag(x) OVER (ORDER BY id) FROM ws ORDER BY id
SELECT id, lag(x, 2) OVER (PARTITION BY g ORDER BY id) FROM ws ORDER BY id
SELECT id, lag(x, 1, -1) OVER (PARTITION BY g ORDER BY y, id) FROM ws ORDER BY id
SELECT id, lag(id, 1, id) OVER (ORDER BY id) FROM ws ORDER BY id
SELECT id, lag(f) OVER (PARTITION BY y ORDER BY id) FROM ws ORDER BY id
SELECT id, first_value(x) OVER (ORDER BY id) FROM ws ORDER BY id
SELECT id, first_value(x) OVER (PARTITION BY g ORDER BY id) FROM ws ORDER BY id
SELECT id, first_value(g) OVER (ORDER BY id ROWS BETWEEN 2 PRECEDING AND CURRENT ROW) FROM ws ORDER BY id
SELECT id, first_value(x) OVER (ORDER BY id ROWS BETWEEN 1 FOLLOWING AND UNBOUNDED FOLLOWING) FROM ws ORDER BY id
SELECT id, last_value(x) OVER (ORDER BY id) FROM ws ORDER BY id
SELECT id, count(*) OVER (ORDER BY y), last_value(y) OVER (ORDER BY y NULLS FIRST) FROM ws ORDER BY id
SELECT id, last_value(x) OVER (PARTITION BY g ORDER BY id ROWS BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING) FROM ws ORDER BY id
SELECT id, last_value(x) OVER (ORDER BY id ROWS BETWEEN UNBOUNDED PRECEDING AND 2 FOLLOWING) FROM ws ORDER BY id
SELECT id, last_value(g) OVER (PARTITION BY y) FROM ws WHERE y = 3 ORDER BY id
SELECT id, rank() OVER w, dense_rank() OVER w, sum(x) OVER w FROM ws WINDOW w AS (PARTITION BY g ORDER BY y) ORDER BY id
SELECT id, count(*) OVER w1, max(x) OVER w2 FROM ws WINDOW w1 AS (ORDER BY id), w2 AS (PARTITION BY y) ORDER BY id
SELECT id, sum(x) OVER w FROM ws WINDOW w AS (ORDER BY id ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING) ORDER BY id
SELECT id, row_number() OVER (ORDER BY id) AS rn FROM ws WHERE x > 5 ORDER BY rn DESC
SELECT id, row_number() OVER (ORDER BY id) FROM ws WHERE g = 'a' ORDER BY id LIMIT 2
SELECT id, rank() OVER (ORDER BY x DESC) FROM ws ORDER BY id LIMIT 3 OFFSET 2
SELECT DISTINCT g, count(*) OVER (PARTITION BY g) FROM ws
SELECT DISTINCT y, max(x) OVER (PARTITION BY y) FROM ws
SELECT g, r FROM (SELECT g, x, rank() OVER (PARTITION BY g ORDER BY x DESC) AS r FROM ws) AS s WHERE r = 1
SELECT s.id, s.rn FROM (SELECT id, row_number() OVER (PARTITION BY g ORDER BY id) AS rn FROM ws) AS s WHERE s.rn <= 2 ORDER BY s.id
SELECT ws.id, l.total FROM ws, LATERAL (SELECT sum(i.x) OVER () AS total FROM ws AS i WHERE i.g = ws.g LIMIT 1) AS l ORDER BY ws.id
SELECT id, row_number() OVER (ORDER BY id), count(*) OVER () FROM ws WHERE id > 100
SELECT row_number() OVER (), count(*) OVER ()
SELECT t1.id, t2.c, row_number() OVER (PARTITION BY t1.id ORDER BY t2.c) FROM t1 JOIN t2 ON t1.id = t2.id ORDER BY t1.id, t2.c
SELECT id, s LIKE 'a%', s LIKE '%c', s LIKE '_b_', s LIKE '%%%' FROM wp ORDER BY id
SELECT id, s ILIKE 'a%', s ILIKE '%CASE', s NOT ILIKE 'abc' FROM wp ORDER BY id
SELECT id, s LIKE pat FROM wp ORDER BY id
SELECT id, s LIKE pat ESCAPE '!' FROM wp ORDER BY id
SELECT id, s ILIKE pat ESCAPE '!' FROM wp ORDER BY id
SELECT id FROM wp WHERE s LIKE '%!%' ESCAPE '!' ORDER BY id
SELECT id FROM wp WHERE s LIKE 'a!_b' ESCAPE '!'
SELECT id FROM wp WHERE s NOT LIKE 'a%' ORDER BY id
SELECT id FROM wp WHERE s LIKE '' ORDER BY id
SELECT id FROM wp WHERE s LIKE '_' OR s LIKE '__' ORDER BY id
SELECT id, s SIMILAR TO 'a(b|x)c', s SIMILAR TO 'a%', s SIMILAR TO '[a-c]+' FROM wp ORDER BY id
SELECT id, s SIMILAR TO pat FROM wp ORDER BY id
SELECT id FROM wp WHERE s SIMILAR TO 'x.y' OR s SIMILAR TO '%o%' ORDER BY id
SELECT id FROM wp WHERE s NOT SIMILAR TO '%(a|b)%' ORDER BY id
SELECT id, s SIMILAR TO '10!%' ESCAPE '!' FROM wp ORDER BY id
SELECT id FROM wp WHERE s LIKE ANY (SELECT pat FROM wp WHERE id < 3) ORDER BY id
SELECT id FROM wp WHERE s LIKE ALL (SELECT pat FROM wp WHERE id IN (1, 9)) ORDER BY id
SELECT id FROM wp WHERE s ILIKE ANY (SELECT pat FROM wp WHERE id = 10) ORDER BY id
SELECT id, NULL LIKE s, s LIKE NULL FROM wp ORDER BY id
SELECT id, (x, y) = (20, 2), (x, y) <> (20, 2) FROM ws ORDER BY id
SELECT id, (x, y) < (20, 2), (x, y) <= (20, 2), (x, y) > (10, 1), (x, y) >= (20, 3) FROM ws ORDER BY id
SELECT id, (x, y) IS DISTINCT FROM (NULL, 2), (x, y) IS NOT DISTINCT FROM (NULL, 2) FROM ws ORDER BY id
SELECT id FROM ws WHERE (g, y) = ('a', 2) ORDER BY id
SELECT id FROM ws WHERE NOT ((x, y) = (20, 2)) ORDER BY id
SELECT id FROM ws WHERE (y, x) > (2, 10) ORDER BY id
SELECT (1, NULL) = (1, NULL), (1, NULL) <> (2, NULL), (1, NULL) < (2, 0), (NULL, 1) < (2, 0), (1, 2) < (1, 2), (1, 1.0) = (1.0, 1)
SELECT id FROM ws WHERE (x, y) = (SELECT x, y FROM ws WHERE id = 2) ORDER BY id
SELECT id, (x, y) = (SELECT 20, 2) FROM ws ORDER BY id
SELECT id FROM ws WHERE (g, y) NOT IN (SELECT g, y FROM ws WHERE id < 4) ORDER BY id
SELECT id FROM ws AS o WHERE EXISTS (SELECT 1 FROM ws AS i WHERE i.g = o.g AND i.x > o.x) ORDER BY id
SELECT id FROM ws AS o WHERE NOT EXISTS (SELECT 1 FROM ws AS i WHERE i.y = o.y AND i.id <> o.id) ORDER BY id
SELECT id FROM ws WHERE x = ANY (SELECT c - 90 FROM t2 WHERE c IS NOT NULL) ORDER BY id
SELECT id FROM ws WHERE x > ALL (SELECT x FROM ws WHERE g = 'a') ORDER BY id
SELECT id FROM ws WHERE x < ALL (SELECT x FROM ws WHERE g = 'b') ORDER BY id
SELECT id FROM ws WHERE x <> ALL (SELECT x FROM ws WHERE id > 100) ORDER BY id
SELECT id FROM ws WHERE x = SOME (SELECT a FROM t1) ORDER BY id
SELECT id, x = ANY (SELECT x FROM ws AS i WHERE i.y = ws.y AND i.id <> ws.id) FROM ws ORDER BY id
SELECT id, x >= ALL (SELECT x FROM ws AS i WHERE i.g = ws.g) FROM ws ORDER BY id
SELECT id FROM ws WHERE x IN (SELECT i.x FROM ws AS i WHERE i.id <> ws.id) ORDER BY id
SELECT id FROM ws WHERE x NOT IN (SELECT a FROM t1 WHERE a IS NOT NULL) ORDER BY id
SELECT ws.id, l.id FROM ws, LATERAL (SELECT i.id FROM ws AS i WHERE i.g = ws.g AND i.id > ws.id ORDER BY i.id LIMIT 1) AS l ORDER BY ws.id
SELECT ws.id, l.id FROM ws LEFT JOIN LATERAL (SELECT i.id FROM ws AS i WHERE i.y = ws.y AND i.id < ws.id ORDER BY i.id DESC LIMIT 1) AS l ON true ORDER BY ws.id
SELECT ws.id, l.s FROM ws, LATERAL (SELECT ws.x + 1 AS s) AS l WHERE ws.x IS NOT NULL ORDER BY ws.id
SELECT ws.id, l.n FROM ws CROSS JOIN LATERAL (SELECT row_number() OVER (ORDER BY i.id) AS n, i.id FROM ws AS i WHERE i.g = ws.g) AS l WHERE l.id = ws.id ORDER BY ws.id
SELECT id, (SELECT count(*) OVER () FROM ws AS i WHERE i.g = ws.g LIMIT 1), rank() OVER (ORDER BY id DESC) FROM ws ORDER BY id
SELECT id FROM ws WHERE (g, x) IN (SELECT g, max(x) FROM ws GROUP BY g) ORDER BY id
SELECT id, (SELECT count(*) FROM ws AS i WHERE i.g = o.g) FROM ws AS o ORDER BY id
SELECT id, (SELECT max(i.x) FROM ws AS i WHERE i.y < o.y) FROM ws AS o ORDER BY id
SELECT id FROM ws AS o WHERE x > (SELECT min(i.x) FROM ws AS i WHERE i.g = o.g) ORDER BY id
SELECT ws.id, l.c FROM ws, LATERAL (SELECT count(*) AS c FROM t1 WHERE t1.a < ws.x) AS l ORDER BY ws.id
SELECT g, sum(x), rank() OVER (ORDER BY sum(x) DESC) FROM ws GROUP BY g ORDER BY g
SELECT g, count(*), row_number() OVER (ORDER BY g) FROM ws GROUP BY g HAVING count(*) > 1 ORDER BY g
SELECT y, sum(count(*)) OVER (ORDER BY y) FROM ws GROUP BY y ORDER BY y
SELECT g, max(y), lag(g) OVER (ORDER BY max(y), g) FROM ws WHERE g IS NOT NULL GROUP BY g ORDER BY g
SELECT repeat('a', 15) SIMILAR TO '(a|aa)*b'
SELECT repeat('a', 100000) SIMILAR TO '(a|aa)*(a|aa)*c'
SELECT concat(repeat('a', 100000), 'b') SIMILAR TO '(a|aa)*b'
SELECT repeat('ab', 50000) SIMILAR TO '((a|b)*|(ab)*)*', repeat('ab', 50000) SIMILAR TO '((a|b)*|(ab)*)*c'
SELECT repeat('abc', 33333) SIMILAR TO '(%(a|(b|c)*)*)*%c', concat(repeat('abc', 33333), 'd') NOT SIMILAR TO '((a|b|c)+)*'
SELECT id, repeat(s, 8000) SIMILAR TO '((a|b|c)*(a|aa)*)*' FROM wp ORDER BY id
SELECT id FROM wp WHERE repeat(s, 8000) SIMILAR TO '%(o|w)%(o|w)%' ORDER BY id
SELECT id, repeat(s, 9000) SIMILAR TO '(((a|A)(b|B))*|(c|C|_)*)*' FROM wp ORDER BY id
SELECT id, s SIMILAR TO '((a|b)*c)*' FROM wp ORDER BY id
SELECT ']' SIMILAR TO '[]]', 'a' SIMILAR TO '[^]]', ']' SIMILAR TO '[^]]', '5' SIMILAR TO '[[:digit:]]+', '%' SIMILAR TO '[%_]', 'a^b$' SIMILAR TO 'a^b$', 'a]' SIMILAR TO 'a]'
SELECT concat('a', chr(10), 'b') SIMILAR TO 'a%b', concat('a', chr(10), 'b') SIMILAR TO 'a_b', 'aaa' SIMILAR TO 'a{2,3}', 'aaaa' SIMILAR TO 'a{2,3}', 'é' SIMILAR TO '_'
SELECT id, count(*) OVER (PARTITION BY g) FROM ws WHERE x BETWEEN y * 5 AND 30 ORDER BY id
SELECT id, sum(x) OVER (ORDER BY id) FROM ws WHERE x > 10 ORDER BY id
